// The pieces of a place's cycle that need no folder: which listed items a folder can hold, the names tried when
// a name is taken, the times of a placeholder and the workspace path of an item.
#include <gtest/gtest.h>

#include "computer/finder/place_callbacks.h"
#include "computer/finder/place_pull.h"
#include "computer/finder/place_push.h"
#include "computer/finder/placeholders.h"

namespace dovrik::computer::finder {
namespace {

namespace fs = std::filesystem;

Listed listed(std::string path, bool folder = false) {
  Listed l;
  l.path = std::move(path);
  l.folder = folder;
  return l;
}

// The paths come out in the map's key order, not in listing order, so capitals precede small
// letters in the expected lists.
std::vector<std::string> kept_paths(const KeptListing& kept) {
  std::vector<std::string> out;
  for (const auto& [path, item] : kept.items) out.push_back(path);
  return out;
}

TEST(KeepListing, WhatTheFolderCannotHoldIsLeftOutAndCounted) {
  struct Case {
    std::vector<Listed> listing;
    std::vector<std::string> kept;
    std::uint64_t left_out;
  } cases[] = {
      {{listed("a.txt"), listed("Reports/q1.xlsx"), listed("CON.txt")}, {"Reports/q1.xlsx", "a.txt"}, 1},
      {{listed("report.docx"), listed("Report.docx")}, {"Report.docx"}, 1},
      {{listed("docs", true), listed("Docs", true), listed("docs/b.txt")}, {"Docs"}, 2},
      {{listed("a:b.txt"), listed("space "), listed("dot."), listed("Reports//x.txt"), listed("Plans/", true)},
       {"Plans"}, 4},
      {{listed("/"), listed("")}, {}, 0},
  };
  for (const auto& c : cases) {
    auto kept = keep_listing(c.listing, 10);
    EXPECT_EQ(kept_paths(kept), c.kept);
    EXPECT_EQ(kept.left_out, c.left_out);
  }
}

TEST(KeepListing, AWholeLocalPathOf260CharactersIsLeftOut) {
  std::string name(249, 'x');  // 10 + 249 = 259
  // The name with "y" reaches 10 + 250 = 260 and is dropped. The last one has 250 bytes but 249
  // characters, so it totals 259 and stays; the limit counts characters.
  auto kept = keep_listing({listed(name), listed(name + "y"), listed(std::string(248, 'e') + "\xC3\xA9")}, 10);
  EXPECT_EQ(kept_paths(kept), (std::vector<std::string>{std::string(248, 'e') + "\xC3\xA9", name}));
  EXPECT_EQ(kept.left_out, 1u);
}

TEST(GoneItems, ItemsTheKeptListingLacksInPathOrder) {
  std::map<std::string, Known> items{{"a", {}}, {"b", {}}, {"c", {}}};
  std::map<std::string, Listed> kept{{"b", listed("b")}};
  auto gone = gone_items(items, kept);
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].first, "a");
  EXPECT_EQ(gone[1].first, "c");
}

TEST(NumberedName, TheNumberGoesBeforeTheLastDotOfTheName) {
  EXPECT_EQ(numbered_name("Reports/q1.xlsx", 2), "Reports/q1 2.xlsx");
  EXPECT_EQ(numbered_name("Reports/q1.xlsx", 3), "Reports/q1 3.xlsx");
  EXPECT_EQ(numbered_name("notes", 2), "notes 2");
  // A leading dot does not begin an extension, so the number goes at the end.
  EXPECT_EQ(numbered_name(".env", 2), ".env 2");
  // Dots in a parent folder are left alone, and only the last dot of the file name splits it.
  EXPECT_EQ(numbered_name("a.b/report.tar.gz", 9), "a.b/report.tar 9.gz");
}

// A null argument leaves the modified text unset, to separate a missing time from an unreadable
// one.
std::int64_t written(const char* modified) {
  Known known;
  if (modified != nullptr) known.modified = modified;
  return placeholder_times(known).written;
}

TEST(PlaceholderTimes, TheModifiedTextBecomesOneTimeInEveryField) {
  EXPECT_EQ(written("1601-01-01T00:00:00Z"), 0);
  EXPECT_EQ(written("2024-03-05T14:30:15.5Z"), written("2024-03-05T16:30:15.5+02:00"));
  // A text without a zone is read as UTC.
  EXPECT_EQ(written("2024-03-05T14:30:00"), written("2024-03-05T14:30:00Z"));
  // 14:30 at +05:30 is 09:00 UTC, which is 19,800 seconds earlier. Times count units of 100
  // nanoseconds, 10,000,000 to the second.
  EXPECT_EQ(written("2024-03-05T14:30:00Z") - written("2024-03-05T14:30:00+05:30"), 19'800LL * 10'000'000);
  // The count starts in 1601, and 1970 lies 11,644,473,600 seconds after that.
  EXPECT_EQ(written("1970-01-01T00:00:00Z"), 116'444'736'000'000'000LL);
  // Text that cannot be read gives 0 and no failure, so a bad date does not stop a placeholder
  // from getting its times.
  for (const char* unreadable : {"2024-03-05", "2024-03T10:00:00Z", "-2024-03-05T10:00:00Z", "2024-03-05Tx"})
    EXPECT_EQ(written(unreadable), 0) << unreadable;
  EXPECT_EQ(written(nullptr), 0);
  Known known;
  known.modified = "2024-03-05T14:30:15.5Z";
  auto times = placeholder_times(known);
  EXPECT_EQ(times.created, times.written);
  EXPECT_EQ(times.accessed, times.changed);
}

TEST(WorkspacePathIn, OnlyItemsBelowTheFolderComparedPartByPart) {
  fs::path folder = "/home/ana/dovrik/Plans";
  EXPECT_EQ(workspace_path_in(folder, "/home/ana/dovrik/Plans/Reports/q1.xlsx"), "Reports/q1.xlsx");
  EXPECT_EQ(workspace_path_in("/home/ana/dovrik/Plans/", "/home/ana/dovrik/Plans/a.txt"), "a.txt");
  // This path and the next share the folder's text as a prefix but differ in the last component,
  // so they are outside it.
  EXPECT_EQ(workspace_path_in(folder, "/home/ana/dovrik/Plans 2024/a.txt"), std::nullopt);
  EXPECT_EQ(workspace_path_in(folder, "/home/ana/dovrik/PlansX/a.txt"), std::nullopt);
  // The folder itself has no workspace path; only what lies below it does.
  EXPECT_EQ(workspace_path_in(folder, folder), std::nullopt);
  EXPECT_EQ(workspace_path_in(folder, "/home/ana/dovrik"), std::nullopt);
}

TEST(PlaceItemPath, EachPartJoinsTheFolder) {
  EXPECT_EQ(place_item_path("/f", "Reports/2024/q1.xlsx"), fs::path("/f/Reports/2024/q1.xlsx"));
}

}  // namespace
}  // namespace dovrik::computer::finder
