// The module's entry; it is linked with the Exif reader and its library, apart from the program.
#include "platform/host/exif_values.h"

extern "C" __attribute__((visibility("default"))) void dovrik_exif_values(int fd,
                                                                          dovrik::platform::host::ExifValues* out) {
  *out = dovrik::platform::host::read_exif_values(fd);
}
