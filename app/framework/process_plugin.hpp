#pragma once

// The process plugin ("process"):
//   process:restart        replaces the process with a fresh start of the same executable (the
//                          path resolved when the application started) and the same arguments
//   process:exit {code?}   ends the main loop; the application's run() returns `code` (default 0)

#include "framework/plugin.hpp"

namespace talvik::framework {

class ProcessPlugin final : public Plugin {
  public:
    std::string_view name() const override { return "process"; }
    bool handle(std::string_view operation, Command& command) override;
};

}  // namespace talvik::framework
