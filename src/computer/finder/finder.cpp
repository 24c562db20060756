#include "computer/finder/finder.h"

namespace dovrik::computer::finder {

void remove_places() {}

void finder_start(const shell::App&, const std::shared_ptr<Computer>&) {}

}  // namespace dovrik::computer::finder
