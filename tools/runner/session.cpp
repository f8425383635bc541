/*
 * Boots a board in a simulated machine and exchanges data with the driver running there. A caller
 * constructs the session, calls load, and then sends requests, whose buffers travel through the
 * machine's user memory and back. The text readers fetch the driver's output through the same
 * machine, so everything depends on it outliving the driver.
 */
#include "tools/runner/session.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "driver/entry.h"

namespace runner {

namespace {

constexpr uint32_t STOP_ACTION = 0;
constexpr const char* SERVICE = "DISPLAY";
}  // namespace

// gpu_ is initialised from *machine_, so machine_ must stay declared before it. The board is kept
// by reference and must outlive the session.
session::session(const sim::boards::board& b, const sim::machine_config& config)
    : board_(b), machine_(std::make_unique<sim::machine>(config)), gpu_(&sim::boards::install(*machine_, b))
{
}

session::~session()
{
    // Also runs when load was never called.
    driver_entry(STOP_ACTION, nullptr);
    machine_.reset();
}

uint32_t session::load(const char* cmdline)
{
    return driver_entry(1, cmdline);
}

bool session::display_registered() const
{
    return machine_->service(SERVICE) != nullptr;
}

std::string session::board_text() const
{
    return machine_->board();
}

std::string session::log_text() const
{
    if (!log_path[0])
        return {};
    const std::string path = machine_->fs_path(log_path);
    if (path.empty())
        return {};
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int session::request(uint32_t code, std::vector<uint8_t>& input, std::vector<uint8_t>& output)
{
    if (!display_registered())
        return -1;
    auto* in = input.empty() ? nullptr : static_cast<uint8_t*>(machine_->user_alloc(static_cast<uint32_t>(input.size())));
    auto* out =
        output.empty() ? nullptr : static_cast<uint8_t*>(machine_->user_alloc(static_cast<uint32_t>(output.size())));
    if (in)
        std::memcpy(in, input.data(), input.size());
    // The output buffer is copied in as well, so bytes the driver leaves alone come back
    // unchanged.
    if (out)
        std::memcpy(out, output.data(), output.size());
    const service_request r{machine_->service_handle(SERVICE), code, in, static_cast<uint32_t>(input.size()), out,
                            static_cast<uint32_t>(output.size())};
    const int result = machine_->call_service(SERVICE, r);
    // Copied back whatever the result, then freed.
    if (in) {
        std::memcpy(input.data(), in, input.size());
        machine_->user_free(in);
    }
    if (out) {
        std::memcpy(output.data(), out, output.size());
        machine_->user_free(out);
    }
    return result;
}

}  // namespace runner
