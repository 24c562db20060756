// Modules beside the program are loaded once, at their first use, and a failure to load is said in words.
#include "platform/host/modules.h"

#include <gtest/gtest.h>

#include "platform/host/pdf_module.h"

namespace dovrik::platform::host {
namespace {

TEST(ModuleOnFirstUse, TheEntryIsMadeIntoItsServiceOnceForTheRun) {
  int made = 0;
  // The lambda counts its own calls in `made` and answers the new count, so a first result of 1
  // shows that it ran once with a real entry; a null entry would give -1.
  ModuleOnFirstUse<PdfModuleEntry, int> module(kPdfModuleFile, kPdfModuleEntry, "the PDF module", "",
                                               [&](PdfModuleEntry entry) { return entry != nullptr ? ++made : -1; });
  EXPECT_EQ(made, 0) << "nothing is loaded before the first use";
  const auto& first = module.get();
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, 1);
  // The same address from a second `get` shows that the result is kept inside `module`, and `made`
  // still at 1 shows that the lambda did not run again.
  EXPECT_EQ(&module.get(), &first);
  EXPECT_EQ(made, 1);
}

TEST(ModuleOnFirstUse, AModuleThatCannotBeLoadedSaysWhy) {
  struct Case {
    const char* file;
    const char* entry;
    std::string why;
  };
  // The first case fails at the file. The second names the real module file with an entry it
  // lacks, so it fails one step later and has another sentence.
  const Case cases[] = {
      {"dovrik-no-such-module.so", kPdfModuleEntry, "the test module of this program could not be loaded"},
      {kPdfModuleFile, "no_such_entry", "the test module of this program is not the one it was built with"}};
  for (const Case& c : cases) {
    bool made = false;
    ModuleOnFirstUse<void (*)(), bool> module(c.file, c.entry, "the test module", "", [&](void (*)()) {
      made = true;
      return true;
    });
    ASSERT_FALSE(module.get().has_value());
    EXPECT_EQ(module.get().error(), c.why);
    EXPECT_FALSE(made);
  }
}

}  // namespace
}  // namespace dovrik::platform::host
