/*
 * Decides by extension whether opening a file is risky, from a fixed list and, where the installed
 * apps are at hand, from what they report as running when opened. Both functions lower-case the
 * kind first, so "PS1" and "ps1" give the same result.
 */
#include "computer/risky_kinds.h"

#include <array>
#include <string>

#include "base/text.h"
#include "platform/installed_apps.h"

namespace dovrik::computer {
namespace {

// Rows must be lower case and without a dot, because they are compared with the lowered kind as
// they stand. The array size must equal the number of rows: a larger one would add empty rows, and
// an empty kind would match them.
constexpr std::array<std::string_view, 74> kRiskyKinds = {
    "terminal", "mobileconfig", "workflow", "ics",   "webloc",      "inetloc",    "url",         "shortcut",
    "prefpane", "command",      "tool",     "app",   "exe",         "bat",        "cmd",         "ps1",
    "vbs",      "msi",          "lnk",      "scr",   "jar",         "com",        "pif",         "jse",
    "vbe",      "wsf",          "wsh",      "ws",    "wsc",         "sct",        "hta",         "msc",
    "cpl",      "scf",          "reg",      "chm",   "psc1",        "pyc",        "pyo",         "pyz",
    "pyzw",     "shb",          "shs",      "settingcontent-ms",    "diagcab",    "xbap",        "appref-ms",
    "wsb",      "pkg",          "mpkg",     "dmg",   "iso",         "msp",        "mst",         "msu",
    "application", "appx",      "appxbundle", "msix", "msixbundle", "appinstaller", "vsto",      "gadget",
    "vhd",      "vhdx",         "img",      "zip",   "gz",          "tgz",        "tar",         "7z",
    "rar",      "bz2",          "xz"};

}  // namespace

bool is_risky_kind(std::string_view kind) {
  std::string lower = base::lower_full(kind);
  for (std::string_view row : kRiskyKinds)
    if (row == lower) return true;
  if (lower.size() == 3) return lower == "pyw" || lower == "ahk" || lower == "au3";
  if (lower.size() == 2) return lower == "js" || lower == "py";
  return false;
}

// The list decides first; a null apps leaves its result alone.
bool opens_risky_kind(const platform::InstalledApps* apps, std::string_view kind) {
  return is_risky_kind(kind) || (apps != nullptr && apps->runs_when_opened(base::lower_full(kind)));
}

}  // namespace dovrik::computer
