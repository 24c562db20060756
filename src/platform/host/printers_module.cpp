/*
 * Stands in for the printers until one is asked for, then loads the printing module and passes the
 * calls on to the printers it made. When the module cannot be loaded, the listings answer as a
 * machine without printers would, while start_job and send_pdf answer with the load's error.
 */
#include "platform/host/cups_printers.h"
#include "base/refusal.h"
#include "platform/host/modules.h"

namespace dovrik::platform::host {
namespace {

class PrintersOnFirstUse final : public Printers {
 public:
  // The server's name is moved into the loader, which may run long after the constructor has
  // returned; the entry gets it as a C string and fills `made`.
  explicit PrintersOnFirstUse(std::string server)
      : module_(kPrintingModuleFile, kPrintingModuleEntry, "the printing module", "no printer is listed",
                [server = std::move(server)](PrintingModuleEntry entry) {
                  std::shared_ptr<Printers> made;
                  entry(server.c_str(), &made);
                  return made;
                }) {}

  PrinterListing status_listing() const override {
    auto* p = loaded();
    return p != nullptr ? p->status_listing() : PrinterListing{{}, {}, "no system default destination\n"};
  }
  std::string jobs_listing(std::string_view queue) const override {
    auto* p = loaded();
    return p != nullptr ? p->jobs_listing(queue) : std::string();
  }
  bool has_queue(std::string_view queue) const override {
    auto* p = loaded();
    return p != nullptr && p->has_queue(queue);
  }
  std::expected<std::unique_ptr<PageJob>, base::Refusal> start_job(std::string_view queue,
                                                                   std::string_view document) const override {
    if (auto* p = loaded()) return p->start_job(queue, document);
    return std::unexpected(module_.get().error());
  }
  std::expected<std::string, base::Refusal> send_pdf(std::string_view queue, const std::filesystem::path& pdf,
                                                     std::string_view document) const override {
    if (auto* p = loaded()) return p->send_pdf(queue, pdf, document);
    return std::unexpected(module_.get().error());
  }

 private:
  // Null when the module did not load; the pointer is borrowed from module_, which keeps the
  // printers alive.
  Printers* loaded() const { return module_.get() ? module_.get()->get() : nullptr; }

  ModuleOnFirstUse<PrintingModuleEntry, std::shared_ptr<Printers>> module_;
};

}  // namespace

std::shared_ptr<Printers> printers_on_first_use(std::string server) {
  return std::make_shared<PrintersOnFirstUse>(std::move(server));
}

}  // namespace dovrik::platform::host
