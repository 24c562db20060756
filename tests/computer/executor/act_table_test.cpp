#include "startup/act_table.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace dovrik::computer::executor {
namespace {

TEST(ActTable, EveryNameHasOneRowWithItsHandlerWhereItRuns) {
  // The acts that run on a blocking worker behind the runner's gates, and those that start on their own task.
  std::set<std::string_view> on_worker = {
      "ComputerFiles", "ComputerWriteFile", "ComputerMove",   "ComputerCopy",  "ComputerFind",    "ComputerSave",
      "ComputerReload", "ComputerQuit",     "ComputerApps",   "AppSee",        "AppRead",         "AppAct",
      "ComputerTrash", "ComputerRestore",   "ComputerErase"};
  std::set<std::string_view> on_task = {
      "ComputerReadFile", "ComputerEditFile", "ComputerSee",   "ComputerOpen",   "ComputerSaveFile",
      "ComputerUploadFile", "CodeRun",        "CodeSignIn",    "CodeRead",       "CodeStop",
      "ProgramRead",      "ProgramInstall",   "ProgramRemove", "FontRead",       "FontInstall",
      "FontRemove",       "Relay",            "ComputerSetUp", "PrinterPrint",   "PrinterRead",
      "MailRead",         "MailSend",         "MailChange",    "NotesRead",      "NotesChange",
      "PhotosSee",        "PhotosRead",       "PhotosChange",  "CalendarRead",   "CalendarChange",
      "CalendarErase",    "ContactsRead",     "ContactsChange", "ContactsErase", "RemindersRead",
      "RemindersChange",  "RemindersErase"};
  for (const auto& [names, runs_on] : {std::pair{on_worker, road::RunsOn::worker}, std::pair{on_task, road::RunsOn::task}})
    for (std::string_view name : names) {
      const road::ActRow* row = startup::act_table().find(name);
      ASSERT_NE(row, nullptr) << name;
      EXPECT_EQ(row->name, name);
      EXPECT_TRUE(row->handler) << name;
      EXPECT_EQ(row->runs_on, runs_on) << name;
    }
  std::map<std::string_view, int> rows_of;
  for (const road::ActRow& row : startup::act_table().rows()) ++rows_of[row.name];
  EXPECT_EQ(rows_of.size(), on_worker.size() + on_task.size());
  for (const auto& [name, count] : rows_of) EXPECT_EQ(count, 1) << name;
  for (std::string_view name : {"", "computerfiles", "ComputerFiles ", "relay"})
    EXPECT_EQ(startup::act_table().find(name), nullptr) << name;
}

TEST(ActTable, OddShapesMatchNoRow) {
  for (const char* text : {R"("text")", R"([1])", R"({"name":["ComputerFiles"]})", R"({"name":7})"}) {
    road::Act act = base::Json::parse(text);
    EXPECT_EQ(startup::act_table().find(act.name), nullptr) << text;
  }
}

}  // namespace
}  // namespace dovrik::computer::executor
