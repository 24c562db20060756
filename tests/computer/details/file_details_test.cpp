// A file's tags, comment, photo facts and mark of origin, in the real extended attributes and Exif data.
#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "computer/member_files/file_acts_fixture.h"
#include "computer/details/file_details.h"

namespace dovrik::computer::details {
namespace {

namespace fs = std::filesystem;

// Sets details through the member-facing call but reads them back through the platform from a
// newly opened file, so the tests see what was stored and not what the answer claims.
class FileDetailsTest : public member_files::FileActsTest {
 protected:
  // Opens the folder first and then the file by its name inside it. The file must already exist.
  std::unique_ptr<platform::OpenFile> open(const std::string& relative) {
    auto folder = computer.platform().writes->open_folder(at(relative).parent_path());
    auto file = (*folder)->open_file(at(relative).filename());
    EXPECT_TRUE(file.has_value());
    return std::move(*file);
  }
  std::optional<Json> details_of(const std::string& relative) {
    // The opened file is a temporary that lives until the end of this full expression, so it stays
    // open for the whole read.
    return read_details(*computer.platform().details, *open(relative), at(relative).native());
  }
  std::expected<Json, Refusal> set(const std::string& relative, const Json& value) {
    return set_details(computer, folders, "~/" + relative, value);
  }
};

TEST_F(FileDetailsTest, TagsAndCommentAreSetCleanedAndReadBackWithTheContentUnchanged) {
  home.write("Docs/a.txt", "the content");
  const std::string content = read("Docs/a.txt");
  // Cleaning trims " Red", drops "red" as the same tag in other letter case and drops the empty
  // one, which leaves Red and Clients. The first spelling wins.
  auto answer = set("Docs/a.txt", {{"tags", {" Red", "red", "", "Clients"}}, {"comment", "Sent"}});
  ASSERT_TRUE(answer.has_value()) << answer.error();
  EXPECT_EQ((*answer)["receipt"],
            "On their computer, a.txt: its tags are Red, Clients (they were none); its comment is \u201CSent\u201D (it "
            "was none). Its contents did not change.");
  EXPECT_EQ((*answer)["record"], (Json{{"act", "edited"}, {"subject", "a.txt"}, {"changed", true}}));
  const Json& record = (*answer)["witness"][0];
  EXPECT_EQ(record["path"], "~/Docs/a.txt");
  // The witness holds a hash of the content from before and after. Equal hashes back the receipt's
  // claim that the contents did not change.
  EXPECT_EQ(record["before"]["sha256"], record["after"]["sha256"]);
  EXPECT_EQ(read("Docs/a.txt"), content);
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"tags", {"Red", "Clients"}}, {"comment", "Sent"}}));

  // Only the comment: the tags stay, and the receipt speaks of the comment alone.
  auto comment = set("Docs/a.txt", {{"comment", "   "}});
  ASSERT_TRUE(comment.has_value()) << comment.error();
  // A comment of blanks trims to nothing, and that removes the stored comment. The receipt still
  // quotes the old one.
  EXPECT_EQ((*comment)["receipt"],
            "On their computer, a.txt: its comment is none (it was \u201CSent\u201D). Its contents did not change.");
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"tags", {"Red", "Clients"}}}));

  auto cleared = set("Docs/a.txt", {{"tags", Json::array()}});
  ASSERT_TRUE(cleared.has_value()) << cleared.error();
  EXPECT_EQ((*cleared)["receipt"],
            "On their computer, a.txt: its tags are none (they were Red, Clients). Its contents did not change.");
  // With neither tags nor a comment left there are no details at all, not an empty object.
  EXPECT_EQ(details_of("Docs/a.txt"), std::nullopt);

  // A single text is accepted in place of a list and becomes one tag.
  auto one = set("Docs/a.txt", {{"tags", "Red"}});
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"tags", {"Red"}}}));
}

TEST_F(FileDetailsTest, RefusedSetsChangeNothing) {
  home.write("Docs/a.txt", "x");
  // Known details are stored first, so that a refused set which still wrote something would show
  // at the end.
  ASSERT_TRUE(set("Docs/a.txt", {{"tags", {"Keep"}}, {"comment", "Kept"}}).has_value());
  Json many = Json::array();
  for (int i = 0; i < 65; ++i) many.push_back(fmt::format("tag{}", i));
  const std::string too_many = "Nothing was changed: a file takes at most 64 tags, each a name on one line.";
  const std::string not_object = "Nothing was changed: `set` at a file on their computer is {tags: [names], comment: text}.";
  const std::string tags_sentence = "Nothing was changed: tags is a list of names, like [\"Red\", \"Clients\"].";
  struct Case {
    Json set;
    std::string sentence;
  };
  // The sizes are each one past their limit: 65 tags, a tag of 256 characters and a comment of
  // 1001. A line break in a tag gets the same sentence as too many tags. In the last case the
  // valid tags are refused along with the unknown title, since a set is taken whole or not at all.
  const std::vector<Case> cases = {
      {{{"tags", many}}, too_many},
      {{{"tags", {"one\ntwo"}}}, too_many},
      {{{"tags", {"carriage\rreturn"}}}, too_many},
      {{{"tags", {std::string(256, 'x')}}}, too_many},
      {{{"comment", std::string(1001, 'c')}}, "Nothing was changed: a comment is at most 1000 characters."},
      {{{"comment", 5}}, "Nothing was changed: comment is text, like \"Sent to the printer\"."},
      {{{"tags", nullptr}}, tags_sentence},
      {{{"tags", {"Red", 3}}}, tags_sentence},
      {Json::object(), not_object},
      {"Red", not_object},
      {{{"title", "x"}, {"tags", {"Red"}}},
       "Nothing was changed: `set` at a file on their computer takes tags and comment; title is not one."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.set.dump());
    auto answer = set("Docs/a.txt", c.set);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), c.sentence);
  }
  // One check after the loop is enough, because a change made by an accepted tag or comment would
  // still be there.
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"tags", {"Keep"}}, {"comment", "Kept"}}));
}

TEST_F(FileDetailsTest, TheLimitsThemselvesPass) {
  home.write("Docs/a.txt", "x");
  Json sixty_four = Json::array();
  for (int i = 0; i < 64; ++i) sixty_four.push_back(fmt::format("tag{}", i));
  // This list has 66 entries but cleans down to 64, so the limit must be counted after repeats and
  // blanks are removed.
  Json cleans_down = sixty_four;
  cleans_down.push_back("TAG0");  // the same as an earlier one without case
  cleans_down.push_back("  ");
  // Characters are counted, not bytes: 255 two-byte letters make one tag.
  std::string long_tag;
  for (int i = 0; i < 255; ++i) long_tag += "\u00e9";
  // The comment is 1002 characters with its two spaces and 1000 once trimmed, so its length too is
  // measured after cleaning.
  for (const Json& value : {Json{{"tags", sixty_four}}, Json{{"tags", cleans_down}},
                            Json{{"tags", {long_tag}}, {"comment", " " + std::string(1000, 'c') + " "}}}) {
    auto answer = set("Docs/a.txt", value);
    EXPECT_TRUE(answer.has_value()) << answer.error();
  }
  // Each set replaces the tags instead of adding to them, so only those of the last value remain.
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"tags", {long_tag}}, {"comment", std::string(1000, 'c')}}));
}

TEST_F(FileDetailsTest, AWriterErrorIsToldInTheSentenceAndNothingChanges) {
  home.write("Docs/a.txt", "x");
  // The comma passes the checks on the value and is refused only by the platform's writer, whose
  // own words go into the sentence in brackets. The comment in the same set must not be stored
  // either.
  auto answer = set("Docs/a.txt", {{"tags", {"a,b"}}, {"comment", "c"}});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(),
            "Nothing was changed: Windows would not set a.txt's tags and comment (a tag on this computer holds no "
            "comma).");
  EXPECT_EQ(details_of("Docs/a.txt"), std::nullopt);
}

TEST_F(FileDetailsTest, TheMarkOfOriginTellsWhereAFileCameFrom) {
  home.write("Docs/a.txt", "x");
  home.write("Docs/b.txt", "x");
  computer.platform().details->write_zone_identifier(*open("Docs/a.txt"),
                                                     {"https://example.com/a.txt", "https://example.com/"});
  computer.platform().details->write_zone_identifier(*open("Docs/b.txt"), {"about:internet", std::nullopt});
  // The address of the file comes first, then the page that led to it.
  EXPECT_EQ(details_of("Docs/a.txt"), (Json{{"came_from", {"https://example.com/a.txt", "https://example.com/"}}}));
  // "about:internet" names no real place, so this mark adds no detail.
  EXPECT_EQ(details_of("Docs/b.txt"), std::nullopt);
  // With no address for the file, the page alone is given, with its blanks trimmed.
  EXPECT_EQ(read_came_from(platform::OriginMark{std::nullopt, " https://example.com/page "}),
            std::vector<std::string>{"https://example.com/page"});
}

TEST_F(FileDetailsTest, CamerasAndPlacesAreWordedOnce) {
  // The maker is left out only when the model already begins with the whole of it, in whatever
  // letter case. "NIKON Z 6" does not begin with "NIKON CORPORATION", so both are kept.
  EXPECT_EQ(camera_text("NIKON CORPORATION", "NIKON Z 6"), "NIKON CORPORATION NIKON Z 6");
  EXPECT_EQ(camera_text("Apple", "Apple iPhone 13"), "Apple iPhone 13");
  EXPECT_EQ(camera_text("Canon", "canon EOS R6"), "canon EOS R6");
  EXPECT_EQ(camera_text(std::nullopt, "X100"), "X100");
  EXPECT_EQ(camera_text(std::nullopt, std::nullopt), std::nullopt);
  EXPECT_EQ(place_text(48.858370, 2.294481), "48.85837, 2.29448");
  // Places have five decimals. A single zero is a valid coordinate, but zero for both counts as no
  // place, and so does a missing half.
  EXPECT_EQ(place_text(-33.8568, 0.0), "-33.85680, 0.00000");
  EXPECT_EQ(place_text(0.0, 0.0), std::nullopt);
  EXPECT_EQ(place_text(48.8, std::nullopt), std::nullopt);
}

TEST_F(FileDetailsTest, APhotoTellsWhenWhereAndWithWhichCamera) {
  const fs::path photo = at("Docs/photo.jpg");
  {
    // Creates a new JPEG on the disk only to carry the Exif data. The block ends before the
    // details are read, so the image object is gone by then.
    auto image = Exiv2::ImageFactory::create(Exiv2::ImageType::jpeg, photo.string());
    Exiv2::ExifData exif;
    exif["Exif.Image.Make"] = "Canon";
    exif["Exif.Image.Model"] = "Canon EOS R6";
    exif["Exif.Photo.DateTimeOriginal"] = "2024:05:17 14:03:09";
    exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
    // Degrees, minutes and seconds as fractions: 48 + 51/60 + 30.132/3600 = 48.85837.
    exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 30132/1000";
    exif["Exif.GPSInfo.GPSLongitudeRef"] = "W";
    // 2 + 17/60 + 40.128/3600 = 2.29448, and the "W" reference makes it negative.
    exif["Exif.GPSInfo.GPSLongitude"] = "2/1 17/1 40128/1000";
    image->setExifData(exif);
    // Setting the Exif data changes only the image object; this call puts it into the file.
    image->writeMetadata();
  }
  auto details = details_of("Docs/photo.jpg");
  ASSERT_TRUE(details.has_value());
  // The colons in the Exif date become dashes while those in the time stay. The camera shows the
  // maker once, because the model already begins with it.
  EXPECT_EQ(*details, (Json{{"taken", "2024-05-17 14:03:09"}, {"camera", "Canon EOS R6"}, {"place", "48.85837, -2.29448"}}));

  // The same facts in a file that is no picture are not looked for.
  fs::copy_file(photo, at("Docs/photo.txt"));
  // The copy has the same bytes, so the ending of the name decides whether photo facts are read.
  EXPECT_EQ(details_of("Docs/photo.txt"), std::nullopt);
}

}  // namespace
}  // namespace dovrik::computer::details
