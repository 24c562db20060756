/*
 * Finds open documents from the lock files beside them: a name such as .~lock.a.docx# stands for
 * a.docx in the same folder. The search goes down into subfolders, leaves out locks whose document
 * is gone, and gives an empty list for a missing root.
 */
#include "platform/host/open_documents.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/temp_home.h"

namespace dovrik::platform::host {
namespace {

namespace fs = std::filesystem;

TEST(LockFileOpenDocuments, EachLockFileNamesTheDocumentBesideIt) {
  testing::TempHome home;
  home.write("dovrik/Plans/a.docx", "doc");
  home.write("dovrik/Plans/.~lock.a.docx#", "ana");
  home.write("dovrik/Plans/Deep/b.xlsx", "sheet");
  home.write("dovrik/Plans/Deep/.~lock.b.xlsx#", "ana");
  home.write("dovrik/Plans/.~lock.gone.docx#", "a document no longer there");
  home.write("Elsewhere/c.docx", "doc");
  home.write("Elsewhere/.~lock.c.docx#", "ana");
  // Elsewhere holds a valid lock, so c.docx would appear in the result if the search followed
  // folder links.
  fs::create_directory_symlink(home.path() / "Elsewhere", home.path() / "dovrik" / "Plans" / "Link");

  auto paths = LockFileOpenDocuments().open_document_paths(home.path() / "dovrik");
  // Directory order is not fixed, so the paths are sorted. Deep comes before a.docx because
  // capitals sort first.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(paths, (std::vector<fs::path>{home.path() / "dovrik/Plans/Deep/b.xlsx", home.path() / "dovrik/Plans/a.docx"}));
  EXPECT_TRUE(LockFileOpenDocuments().open_document_paths(home.path() / "missing").empty());
}

}  // namespace
}  // namespace dovrik::platform::host
