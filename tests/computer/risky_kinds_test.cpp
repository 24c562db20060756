#include "computer/risky_kinds.h"

#include <gtest/gtest.h>

namespace dovrik::computer {
namespace {

TEST(RiskyKinds, EveryKindOfTheTableAndTheScriptKinds) {
  for (std::string_view kind :
       {"terminal", "mobileconfig", "workflow", "ics", "webloc", "inetloc", "url", "shortcut", "prefpane",
        "command", "tool", "app", "exe", "bat", "cmd", "ps1", "vbs", "msi", "lnk", "scr", "jar", "com", "pif",
        "jse", "vbe", "wsf", "wsh", "ws", "wsc", "sct", "hta", "msc", "cpl", "scf", "reg", "chm", "psc1", "pyc",
        "pyo", "pyz", "pyzw", "shb", "shs", "settingcontent-ms", "diagcab", "xbap", "appref-ms", "wsb", "pkg",
        "mpkg", "dmg", "iso", "msp", "mst", "msu", "application", "appx", "appxbundle", "msix", "msixbundle",
        "appinstaller", "vsto", "gadget", "vhd", "vhdx", "img", "zip", "gz", "tgz", "tar", "7z", "rar", "bz2",
        "xz", "js", "py", "pyw", "ahk", "au3"}) {
    EXPECT_TRUE(is_risky_kind(kind)) << kind;
    std::string upper(kind);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(is_risky_kind(upper)) << upper;
  }
}

TEST(RiskyKinds, FullLowerCasingAndWholeComparison) {
  EXPECT_TRUE(is_risky_kind("Exe"));
  EXPECT_TRUE(is_risky_kind("AH\u212A"));  // KELVIN SIGN lowers to "k"
  for (std::string_view kind : {"txt", "", ".exe", "exe ", "pdf", "docx", "png", "key", "ms", "j", "pyww", "e"})
    EXPECT_FALSE(is_risky_kind(kind)) << kind;
}

}  // namespace
}  // namespace dovrik::computer
