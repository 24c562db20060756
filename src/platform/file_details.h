#pragma once
// What the system keeps beside a file's content: its tags and comment, the facts a photo carries, and the mark of
// where a downloaded file came from. Every call works on a file already opened through the descriptor road.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_writes.h"

namespace dovrik::platform {

// Where a downloaded file came from, as the browsers and download tools of the system mark it.
struct OriginMark {
  std::optional<std::string> host_url;      // where it was fetched from
  std::optional<std::string> referrer_url;  // the page that led to it
  bool operator==(const OriginMark&) const = default;
};

// A photo's facts as it stores them; the details reader words them.
struct PhotoFacts {
  std::optional<std::string> taken;  // local date and time, "2024-05-17 14:03:09"
  std::optional<std::string> maker, model;
  std::optional<double> latitude, longitude;  // decimal degrees, south and west negative
};

class FileDetails {
 public:
  virtual ~FileDetails() = default;
  // A named property ("System.Comment") as text trimmed at both ends; nothing when the system keeps no such
  // property, the file has none, or it is blank.
  virtual std::optional<std::string> read_property_text(const OpenFile& file, std::string_view property) const = 0;
  // The file's tags in their order, each trimmed, blank ones dropped; empty when it has none.
  virtual std::vector<std::string> read_tags(const OpenFile& file) const = 0;
  // Sets what is given (an empty list or text clears it) and leaves the rest; either both are set or neither.
  // Nothing on success, else the error text.
  virtual std::optional<std::string> write_details(const OpenFile& file,
                                                   const std::optional<std::vector<std::string>>& tags,
                                                   const std::optional<std::string>& comment) = 0;
  virtual PhotoFacts read_photo_details(const OpenFile& file) const = 0;
  // The file's whole mark of origin; nothing when it carries none.
  virtual std::optional<OriginMark> read_zone_identifier(const OpenFile& file) const = 0;
  // Gives a plain file the mark; a failure is dropped, since a missing mark never stops an act.
  virtual void write_zone_identifier(const OpenFile& file, const OriginMark& mark) = 0;
};

}  // namespace dovrik::platform
