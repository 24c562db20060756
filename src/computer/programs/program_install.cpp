/*
 * Carries an install from its source text to an open installer, over as many sendings of the act
 * as that takes. install_program joins or starts a background fetch, waits a bounded time for it,
 * waits likewise for the signature check, asks for the sign-off, and only then hands
 * open_installer to a worker. Fetch and check run on detached threads and leave their results in
 * the works list and in checked_, where a later sending finds them. A refused check, a changed
 * file or a successful opening forgets both, so the next sending begins anew.
 */
#include "computer/programs/program_install.h"

#include <algorithm>
#include <thread>

#include <fmt/format.h>

#include "base/ids.h"
#include "base/runtime.h"
#include "base/text.h"
#include "computer/computer.h"
#include "computer/programs/installed_programs.h"
#include "computer/programs/signature_test.h"
#include "computer/works/works.h"
#include "platform/launcher.h"

namespace dovrik::computer::programs {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kOpenedWhere = "its own installer, opened in front of you";

std::string file_name_of(const fs::path& path) { return base::utf8_lossy(path.filename().string()); }

// Links are not followed and count as 0, so a link back to a parent folder cannot make the
// recursion endless. What cannot be read also adds 0; a folder whose listing breaks off gives the
// sum so far.
std::uint64_t total_size(const fs::path& path) {
  std::error_code error;
  auto status = fs::symlink_status(path, error);
  if (error) return 0;
  if (!fs::is_directory(status)) {
    auto size = fs::is_regular_file(status) ? fs::file_size(path, error) : 0;
    return error ? 0 : size;
  }
  std::uint64_t sum = 0;
  for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) sum += total_size(it->path());
  return sum;
}

// The answer while a fetch or check is still running. "session" carries the work's id; the act
// sent again with the same source reaches that work through its source key.
Json interim(std::string receipt, std::string_view act_word, const std::string& program, const std::string& work) {
  Json answer = road::done_answer(std::move(receipt), road::act_record(act_word, program, false));
  answer["session"] = work;
  answer["program"] = program;
  return answer;
}

}  // namespace

ProgramInstalls::ProgramInstalls(std::shared_ptr<Computer> computer, std::shared_ptr<works::Works> works,
                                 DownloadOptions options)
    : computer_(std::move(computer)), works_(std::move(works)), options_(std::move(options)) {}

// Only the caller that really started the work launches a thread; one that joined gets the id
// alone. The thread holds a shared_ptr to this object and its own copy of the source, so neither
// can vanish under it.
std::string ProgramInstalls::start_program_fetch(const ProgramSource& source) {
  auto [id, started] = works_->join_or_start(source_key(source), [] { return "program-" + base::new_uuid_v4(); });
  if (started) {
    // Counted before the thread exists, so await_idle cannot see zero while a fetch is about to
    // begin. A failed start takes the count back and marks the work failed, or waiting acts would
    // see it as fetching until their time ran out.
    ++threads_;
    // A download takes as long as it takes: it holds no pool's thread and not the runtime's end.
    if (!base::start_detached("dovrik-fetch", [self = shared_from_this(), id, source] {
          self->fetch_program(id, source);
          --self->threads_;
        })) {
      --threads_;
      works_->set_work_state(id, works::Failed{base::Refusal("The act could not run on this computer.")});
    }
  }
  return id;
}

// Returns a copy, because checked_ may grow or be erased from as soon as the lock is released.
// With two outcomes under one key, the older one answers.
std::optional<CheckOutcome> ProgramInstalls::checked_program(const std::string& key) const {
  std::lock_guard lock(checked_mutex_);
  for (const auto& [k, outcome] : checked_)
    if (k == key) return outcome;
  return std::nullopt;
}

void ProgramInstalls::start_check(const FetchedProgram& fetched, const std::string& name, const std::string& key,
                                  const std::string& work) {
  // Held from the search to the push, so two sendings at once cannot both start a check of the
  // same key.
  std::lock_guard lock(running_mutex_);
  if (std::find(running_.begin(), running_.end(), key) != running_.end()) return;
  running_.push_back(key);
  ++threads_;
  if (!base::start_detached("dovrik-check", [self = shared_from_this(), fetched, name, key, work] {
        self->check_thread(fetched, name, key, work);
        --self->threads_;
      })) {
    --threads_;
    std::erase(running_, key);
    // Taken while the running lock is still held. This is the one place that holds both, so the
    // order running, then checked, must stay the same wherever both are needed.
    std::lock_guard checked(checked_mutex_);
    checked_.emplace_back(key, road::Refusal("The act could not run on this computer."));
  }
}

// The check itself runs without a lock. Its outcome is stored before the key leaves running_, so
// the key does not drop out of both lists in between, and the clock is notified last, when a woken
// act can already find the outcome.
void ProgramInstalls::check_thread(const FetchedProgram& fetched, const std::string& name, const std::string& key,
                                   const std::string& work) {
  CheckOutcome outcome = check_program(*computer_, fetched, name);
  {
    std::lock_guard lock(checked_mutex_);
    checked_.emplace_back(key, std::move(outcome));
  }
  {
    std::lock_guard lock(running_mutex_);
    std::erase(running_, key);
  }
  works_->finish_work(work);
  computer_->clock().notify();  // an act may wait for this outcome
}

// Polls every 5 ms on the steady clock, not the computer's own clock that the acts wait on. A
// limit of zero gives one look at the count.
bool ProgramInstalls::await_idle(std::chrono::milliseconds limit) const {
  auto until = std::chrono::steady_clock::now() + limit;
  while (threads_.load() > 0) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ProgramInstalls::forget_program_work(const std::string& work) {
  works_->forget_work(work);
  std::lock_guard lock(checked_mutex_);
  // Check keys have the form "work|program", so the work's id as a prefix finds its checks under
  // every program name.
  std::erase_if(checked_, [&](const auto& entry) { return entry.first.starts_with(work); });
}

// Tests the signature first, since product, developer, team and version all come from it; a failed
// test is returned as the outcome.
CheckOutcome check_program(const Computer& computer, const FetchedProgram& fetched, const std::string& name) {
  auto seal = check_installer_signature(computer.platform().signatures.get(), fetched.installer);
  if (!seal) return seal.error();
  std::string file_name = file_name_of(fetched.installer);
  if (base::lower_full(seal->product).find("dovrik") != std::string::npos ||
      base::lower_full(file_name).find("dovrik") != std::string::npos)
    return road::Refusal("never", "dovrik is updated by itself, never by this act.");
  ProgramFacts facts;
  // The name asked for wins, then the signature's product, then the file name: with the first two
  // empty, "setup.exe" is shown as the program.
  facts.program = !name.empty() ? name : !seal->product.empty() ? seal->product : file_name;
  facts.developer = seal->developer;
  facts.team = seal->team;
  facts.version = seal->version;
  facts.from = fetched.from;
  facts.site = fetched.site;
  facts.size = size_text(total_size(fetched.installer));
  facts.where = kOpenedWhere;
  facts.form = "installer";
  return facts;
}

Json open_installer(ProgramInstalls& installs, const std::string& work, const ProgramFacts& facts,
                    const FetchedProgram& fetched) {
  Computer& computer = installs.computer();
  // What is opened must be what was checked and signed off: the same bytes, the same signer.
  std::string digest = file_sha256(fetched.installer);
  auto seal = check_installer_signature(computer.platform().signatures.get(), fetched.installer);
  // The digest is rebuilt in the form build_fetched_program gave `doc`: "0:" and the first 40 hex
  // digits. An empty digest has to fail by itself, because a `doc` made from an unreadable file is
  // a bare "0:" and would compare equal.
  if (digest.empty() || "0:" + digest.substr(0, 40) != fetched.doc || !seal || seal->team != facts.team) {
    installs.forget_program_work(work);
    return road::refusal_answer(road::Refusal(
        "never", fmt::format("Nothing was installed: {} changed after it was checked. Say so in a line.", facts.program)));
  }
  std::error_code error;
  const auto& launcher = computer.platform().installers;
  // When the opening fails, the work and its check are kept, so the act can be sent again without
  // another download.
  if (!fs::exists(fetched.installer, error) || !launcher || !launcher->open_installer(fetched.installer))
    return road::refusal_answer(base::Refusal("Nothing was installed: its installer would not open."));
  installs.forget_program_work(work);
  return program_answer("opened", facts.program,
                        fmt::format("{}'s own installer is open in front of them; every press there, and any "
                                    "administrator's yes, is theirs. Say so in a line.",
                                    facts.program));
}

// Each sending runs this from the top. What earlier sendings achieved is found again through the
// source key and the check key, not through anything held here.
Json install_program(ProgramInstalls& installs, signoffs::UsedSignoffIds& used, const road::Act& act,
                     const std::function<std::optional<Json>(std::function<Json()>)>& on_worker) {
  Computer& computer = installs.computer();
  base::Clock& clock = computer.clock();
  std::string program = road::read(act, road::arg::Trimmed{"program"});
  std::string source_text = road::read(act, road::arg::Text{"source"});
  auto source = parse_program_source(computer, computer.config_snapshot().folders, source_text);
  if (!source) return road::refusal_answer(source.error());

  std::string work = installs.start_program_fetch(*source);
  auto started = clock.now();
  FetchedProgram fetched;
  for (;;) {
    auto state = installs.works().work_state(work);
    if (!state)
      return road::refusal_answer(base::Refusal("Nothing was installed: its download was lost. Do this again."));
    if (const auto* failed = std::get_if<works::Failed>(&*state)) return road::refusal_answer(failed->why);
    if (const auto* done = std::get_if<works::Fetched>(&*state)) {
      fetched = done->program;
      break;
    }
    const auto* fetching = std::get_if<works::Fetching>(&*state);
    if (fetching == nullptr)
      return road::refusal_answer(base::Refusal("Nothing was installed: its download was lost. Do this again."));
    // Counted from this sending, not from the start of the fetch. Giving up here does not stop the
    // fetch thread; the next sending joins it and gets 90 seconds of its own.
    if (clock.now() - started >= kFetchWait)
      return interim(fmt::format("Still fetching it ({}{}); nothing is on the computer yet, and nothing has been put "
                                 "to your member.",
                                 size_text(fetching->got),
                                 fetching->total ? fmt::format(" of {}", size_text(*fetching->total)) : ""),
                     "fetching", program, work);
    // Looks again after at most 400 ms. The predicate holds once the work is gone or no longer
    // fetching, and the top of the loop then sorts out which it was.
    clock.wait_for(std::chrono::milliseconds(400), [&] {
      auto now = installs.works().work_state(work);
      return !now || !std::holds_alternative<works::Fetching>(*now);
    });
  }

  // An outcome belongs to a download and a name together, since the name goes into the facts shown
  // to the member. The same download asked for under another name is checked again.
  std::string key = fmt::format("{}|{}", work, program);
  auto outcome = installs.checked_program(key);
  if (!outcome) {
    installs.start_check(fetched, program, key, work);
    auto check_started = clock.now();
    while (!(outcome = installs.checked_program(key))) {
      if (clock.now() - check_started >= kCheckWait)
        return interim(fmt::format("Still checking {}'s seal; nothing is on the computer yet, and nothing has been put "
                                   "to your member.",
                                   program),
                       "checking", program, work);
      clock.wait_for(std::chrono::milliseconds(200), [&] { return installs.checked_program(key).has_value(); });
    }
  }
  if (const auto* refusal = std::get_if<road::Refusal>(&*outcome)) {
    installs.forget_program_work(work);
    return road::refusal_answer(*refusal);
  }
  const ProgramFacts& facts = std::get<ProgramFacts>(*outcome);
  const Json* signoff = act.signoff ? &*act.signoff : nullptr;
  // Without an accepted sign-off the act is held with the facts and `doc`, and nothing is opened.
  // The work and the outcome are not forgotten here, so the signed-off sending need not repeat
  // them.
  if (!accept_program_signoff(used, signoff, kInstalls, facts, fetched.doc))
    return hold_program_act(kInstalls, facts, fetched.doc);
  // `facts` refers into the local outcome; the worker's function takes copies of it and of the
  // fetch, and only `installs` by reference.
  auto opened = on_worker([&installs, work, facts, fetched] { return open_installer(installs, work, facts, fetched); });
  return opened ? std::move(*opened) : road::refusal_answer(base::Refusal("The act could not run on this computer."));
}

}  // namespace dovrik::computer::programs
