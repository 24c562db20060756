#pragma once
#include "platform/file_details.h"

namespace dovrik::platform::host {

// The freedesktop.org extended attributes: tags in user.xdg.tags (comma-separated), the comment in
// user.xdg.comment, the mark of origin in user.xdg.origin.url and user.xdg.referrer.url; photo facts from the
// picture's Exif data through libexiv2.
class XattrFileDetails final : public FileDetails {
 public:
  std::optional<std::string> read_property_text(const OpenFile& file, std::string_view property) const override;
  std::vector<std::string> read_tags(const OpenFile& file) const override;
  std::optional<std::string> write_details(const OpenFile& file, const std::optional<std::vector<std::string>>& tags,
                                           const std::optional<std::string>& comment) override;
  PhotoFacts read_photo_details(const OpenFile& file) const override;
  std::optional<OriginMark> read_zone_identifier(const OpenFile& file) const override;
  void write_zone_identifier(const OpenFile& file, const OriginMark& mark) override;
};

}  // namespace dovrik::platform::host
