// The host's services: named services and user processes calling them, the
// display record, the debug board, the file service over a sandbox directory,
// the system-call gate and host objects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/lib/list.h"
#include "host/pci_regs.h"
#include "platform/cpu.h"
#include "sim/host/machine_impl.h"

namespace sim {

namespace {

// The host's file-service status codes.
enum : int {
    FS_OK = 0,
    FS_UNSUPPORTED = 2,
    FS_NOT_FOUND = 5,
    FS_DISK_FULL = 8,
    FS_ERROR = 9,
    FS_ACCESS_DENIED = 10,
};

// The one attribute bit FS_GET_INFO reports; a path that is not a directory gets attributes of 0.
constexpr uint32_t FS_ATTR_DIRECTORY = 0x10;

// Folds errno into the few codes a caller can tell apart. ELOOP belongs with the refusals because
// the opens below pass O_NOFOLLOW, which fails that way on a symbolic link; EISDIR comes from
// opening a directory for writing. An errno with no case of its own becomes FS_ERROR.
int fs_status(int err)
{
    switch (err) {
    case ENOENT:
    case ENOTDIR:
        return FS_NOT_FOUND;
    case ENOSPC:
        return FS_DISK_FULL;
    case EACCES:
    case EPERM:
    case ELOOP:
    case EISDIR:
        return FS_ACCESS_DENIED;
    default:
        return FS_ERROR;
    }
}

// Rebuilds the path part by part under root, so repeated slashes and "." vanish: with root "/r",
// "//a/./b/" gives "/r/a/b". An empty result means refusal, and callers must test for it before
// using the path. Null, empty and ".." paths are refused.
std::string sandbox_path(const std::string& root, const char* host_path)
{
    if (!host_path || !*host_path)
        return {};
    std::string out = root;
    const char* p = host_path;
    while (*p) {
        while (*p == '/')
            ++p;
        const char* end = p;
        while (*end && *end != '/')
            ++end;
        const std::string part(p, end);
        p = end;
        // A trailing slash leaves an empty last part, which must not add a slash of its own.
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
            return {};   // never above the sandbox, whatever the depth
        out += '/';
        out += part;
    }
    // Paths such as "/" or "." add nothing to root; they are refused so that no request acts on
    // the sandbox directory itself.
    return out == root ? std::string{} : out;
}

// Repeats pwrite until count bytes are stored, since one call may take fewer. On failure, written
// still tells how much reached the file. A count of 0 succeeds without touching data, which may
// then be null.
bool write_all(int fd, const uint8_t* data, uint32_t count, uint64_t offset, uint32_t* written)
{
    uint32_t done = 0;
    while (done < count) {
        // Data pointer, length and file offset move together: if 60 of 100 bytes at offset 4096
        // are taken, the next call writes 40 bytes at 4156.
        const ssize_t n = pwrite(fd, data + done, count - done, static_cast<off_t>(offset + done));
        if (n <= 0)
            break;
        done += static_cast<uint32_t>(n);
    }
    if (written)
        *written = done;
    return done == count;
}

}  // namespace

// ---- user processes ----

int machine::run_as_user(const std::function<int()>& fn)
{
    int result = -1;
    // The thread holds references to result and fn, so it has to be joined before this frame goes
    // away.
    join(spawn([&result, &fn] { result = fn(); }));
    return result;
}

// Searches under the lock but hands the handler back by value, so callers run it with the lock
// released and the handler may itself use functions that take the lock.
host_service_fn machine::service(const char* name) const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    for (auto& [n, fn] : impl_->services)
        if (n == name)
            return fn;
    return nullptr;
}

uint32_t machine::service_handle(const char* name) const { return GetService(name); }

// Looks the name up first so that an unknown service starts no user process. The lookup is
// repeated in call_service_here, on the new thread.
int machine::call_service(const char* name, const service_request& request)
{
    if (!service(name))
        return -1;
    return run_as_user([&] { return call_service_here(name, request); });
}

int machine::call_service_here(const char* name, const service_request& request)
{
    host_service_fn fn = service(name);
    if (!fn)
        return -1;
    // The request block lives with the caller, in user memory.
    auto* req = static_cast<service_request*>(UserAlloc(sizeof(service_request)));
    if (!req)
        return -1;
    *req = request;
    // The handler gets a copy of the request that is freed right after it returns, so it must not
    // keep the pointer. Changes it makes to the block do not reach the caller's request.
    const int r = fn(req);
    UserFree(req);
    return r;
}

// Carries the caller's spans through user memory: input is copied in before the call and output is
// copied back after it. A result of -1 can mean a failed allocation or an unknown name, as well as
// whatever the handler itself returns.
int machine::call_service(const char* name, uint32_t code, std::span<const uint8_t> input, std::span<uint8_t> output)
{
    uint8_t* in = input.empty() ? nullptr : static_cast<uint8_t*>(user_alloc(static_cast<uint32_t>(input.size())));
    uint8_t* out = output.empty() ? nullptr : static_cast<uint8_t*>(user_alloc(static_cast<uint32_t>(output.size())));
    // An empty span has a null pointer on purpose, so null counts as a failed allocation only when
    // the span has bytes.
    if ((!input.empty() && !in) || (!output.empty() && !out)) {
        user_free(in);
        user_free(out);
        return -1;
    }
    if (in)
        std::memcpy(in, input.data(), input.size());
    service_request req{service_handle(name), code, in, static_cast<uint32_t>(input.size()), out,
                        static_cast<uint32_t>(output.size())};
    const int r = call_service(name, req);
    if (out)
        std::memcpy(output.data(), out, output.size());
    if (in)
        user_free(in);
    if (out)
        user_free(out);
    return r;
}

// ---- display, board, files, system calls ----

host_display& machine::display() { return impl_->display; }

// The colour depends on the coordinates alone, so a pixel can be worked out again without reading
// the framebuffer. For x = 300 and y = 5, red is 44, green is 5 and blue is 41.
desktop_pixel desktop_picture(uint32_t x, uint32_t y)
{
    return {uint8_t(x & 0xFF), uint8_t(y & 0xFF), uint8_t((x ^ y) & 0xFF)};
}

// The linear framebuffer is the start of the display controller's memory
// BAR; the host draws its desktop there in the desktop's depth.
void machine::impl::repaint_desktop(uint32_t width, uint32_t height, uint32_t pitch)
{
    // The first matching region wins; without one there is nothing to paint and the call does
    // nothing.
    bar_region* lfb = nullptr;
    for (auto& r : regions) {
        if (r->kind == bar_region::MEMORY && r->bar == 0 && r->fn &&
            r->fn->config8(PCI_CLASS_DEVICE) == PCI_BASE_CLASS_DISPLAY) {
            lfb = r.get();
            break;
        }
    }
    if (!lfb)
        return;
    // A depth other than 16 is drawn with four bytes to a pixel.
    const uint32_t bytes = display.bpp == 16 ? 2 : 4;
    // A row must not run into the next one: a width of 1024 with a pitch of 2048 and 4-byte pixels
    // paints 512 columns.
    const uint32_t columns = std::min(width, pitch / bytes);
    for (uint32_t y = 0; y < height; ++y) {
        const uint64_t row = uint64_t(y) * pitch;
        // Stops at the first row that would end past the region, computed in 64 bits so that a
        // large pitch cannot wrap.
        if (row + uint64_t(columns) * bytes > lfb->size)
            break;
        uint8_t* p = lfb->host + row;
        for (uint32_t x = 0; x < columns; ++x, p += bytes) {
            const desktop_pixel c = desktop_picture(x, y);
            if (bytes == 2) {
                // Packs 5, 6 and 5 bits by dropping the low bits: red 44, green 5, blue 41 become
                // 5, 1, 5, which gives 0x2825.
                const uint16_t v = uint16_t((c.red >> 3) << 11 | (c.green >> 2) << 5 | c.blue >> 3);
                std::memcpy(p, &v, 2);
            } else {
                const uint32_t v = uint32_t(c.red) << 16 | uint32_t(c.green) << 8 | c.blue;
                std::memcpy(p, &v, 4);
            }
        }
    }
}

// Makes a zeroed cursor with a 32 by 32 image of 4-byte pixels and enters it in two places: the
// display's list, which the host walks, and the machine's own vector, by which DestroyObject
// recognises it. Returns null if either allocation fails.
host_cursor* machine::create_cursor(int hot_x, int hot_y)
{
    auto* c = static_cast<host_cursor*>(KernelAlloc(sizeof(host_cursor)));
    auto* image = static_cast<uint32_t*>(KernelAlloc(32 * 32 * 4));
    if (!c || !image) {
        KernelFree(c);
        KernelFree(image);
        return nullptr;
    }
    std::memset(c, 0, sizeof *c);
    std::memset(image, 0, 32 * 32 * 4);
    c->image = image;
    c->hot_x = hot_x;
    c->hot_y = hot_y;
    // The display's list is guarded by turning interrupts off, the vector below by the machine's
    // lock; the two are taken one after the other, not nested.
    const uint32_t flags = irq_save();
    list_add_tail(&c->list, &impl_->display.cursors);
    irq_restore(flags);
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->cursors.push_back(c);
    return c;
}

// Returns a copy made under the lock, so a SetScreen on another thread cannot change it halfway
// through.
screen_record machine::screen() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->screen;
}

std::string machine::board() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->board;
}

void machine::clear_board()
{
    std::lock_guard<std::mutex> l(impl_->lock);
    impl_->board.clear();
}

std::string machine::fs_root() const { return impl_->fs_root; }
std::string machine::fs_path(const char* host_path) const { return sandbox_path(impl_->fs_root, host_path); }

std::vector<syscall_record> machine::syscalls() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->syscalls;
}

uint32_t machine::destroyed_objects() const
{
    std::lock_guard<std::mutex> l(impl_->lock);
    return impl_->destroyed;
}

}  // namespace sim

using sim::live;

extern "C" {

// Returns a handle that is the service's position plus one, so the third service gets 3. Zero
// means refusal: no live machine, a null argument or a name already taken. GetService counts the
// same way, so entries must stay in order for handles to remain valid.
uint32_t CORE_API RegService(const char* name, host_service_fn handler)
{
    auto* m = live();
    if (!m || !name || !handler)
        return 0;
    std::lock_guard<std::mutex> l(m->lock);
    for (auto& [n, fn] : m->services)
        if (n == name)
            return 0;
    m->services.emplace_back(name, handler);
    return static_cast<uint32_t>(m->services.size());
}

uint32_t CORE_API GetService(const char* name)
{
    auto* m = live();
    if (!m || !name)
        return 0;
    std::lock_guard<std::mutex> l(m->lock);
    for (size_t i = 0; i < m->services.size(); ++i)
        if (m->services[i].first == name)
            return static_cast<uint32_t>(i + 1);
    return 0;
}

host_display* CORE_API GetDisplay()
{
    auto* m = live();
    return m ? &m->display : nullptr;
}

// Records the mode as passed and repaints the desktop while still holding the lock.
void CORE_API SetScreen(uint32_t width, uint32_t height, uint32_t pitch)
{
    auto* m = live();
    if (!m)
        return;
    std::lock_guard<std::mutex> l(m->lock);
    m->screen.width = width;
    m->screen.height = height;
    m->screen.pitch = pitch;
    ++m->screen.calls;
    // Width and height arrive as the highest coordinates, hence the additions: 1023 and 767 paint
    // 1024 by 768 pixels.
    m->repaint_desktop(width + 1, height + 1, pitch);
}

// Counts the call even for an object it does not know, but frees only pointers found among the
// recorded cursors.
void CORE_API DestroyObject(void* object)
{
    auto* m = live();
    if (!m)
        return;
    bool ours = false;
    {
        std::lock_guard<std::mutex> l(m->lock);
        ++m->destroyed;
        auto it = std::find(m->cursors.begin(), m->cursors.end(), object);
        if (it != m->cursors.end()) {
            // Forgetting the pointer before freeing it keeps a second call with the same pointer
            // from freeing it again.
            m->cursors.erase(it);
            ours = true;
        }
    }
    if (ours)
        KernelFree(object);
}

void CORE_API SysMsgBoardStr(const char* text)
{
    auto* m = live();
    if (!m || !text)
        return;
    std::lock_guard<std::mutex> l(m->lock);
    m->board += text;
    if (m->cfg.echo_board)
        std::fputs(text, stderr);
}

int CORE_API FS_Service(fs_request* request, uint32_t* written)
{
    auto* m = live();
    // Cleared before the checks so that an early return reports zero bytes written.
    if (written)
        *written = 0;
    if (!m || !request)
        return sim::FS_ERROR;
    const std::string path = sim::sandbox_path(m->fs_root, request->path);
    if (path.empty())
        return sim::FS_ACCESS_DENIED;
    // Joins the two halves in 64 bits: high 1 and low 0x10 give 0x100000010.
    const uint64_t offset = request->offset_low | uint64_t(request->offset_high) << 32;
    const auto* data = static_cast<const uint8_t*>(request->buffer);

    switch (request->subfunction) {
    case FS_CREATE: {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return sim::fs_status(errno);
        // Creation writes from the start of the file and ignores the request's offset. A null
        // buffer makes an empty file, whatever count says.
        const bool ok = sim::write_all(fd, data, data ? request->count : 0, 0, written);
        close(fd);
        // A write that stops short is reported as a full disk, whatever errno holds.
        return ok ? sim::FS_OK : sim::FS_DISK_FULL;
    }
    case FS_WRITE: {
        // Without O_CREAT a missing file gives FS_NOT_FOUND, and without O_TRUNC the bytes around
        // the written range survive.
        const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return sim::fs_status(errno);
        const bool ok = sim::write_all(fd, data, data ? request->count : 0, offset, written);
        close(fd);
        return ok ? sim::FS_OK : sim::FS_DISK_FULL;
    }
    case FS_SET_SIZE: {
        const int fd = open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return sim::fs_status(errno);
        // The new size travels in the offset fields.
        const int r = ftruncate(fd, static_cast<off_t>(offset));
        // Saved at once, because close may overwrite errno.
        const int err = errno;
        close(fd);
        return r == 0 ? sim::FS_OK : sim::fs_status(err);
    }
    case FS_GET_INFO: {
        struct stat st;
        // Describes a symbolic link itself and does not follow it, in line with O_NOFOLLOW above.
        if (lstat(path.c_str(), &st) != 0)
            return sim::fs_status(errno);
        if (!request->buffer)
            return sim::FS_ERROR;
        // Attributes occupy bytes 0 to 3 and the size bytes 32 to 39; the rest stays zero. The
        // caller's buffer must have room for FS_INFO_SIZE bytes.
        uint8_t info[FS_INFO_SIZE] = {};
        const uint32_t attributes = S_ISDIR(st.st_mode) ? sim::FS_ATTR_DIRECTORY : 0;
        const uint64_t size = static_cast<uint64_t>(st.st_size);
        std::memcpy(info, &attributes, 4);
        std::memcpy(info + 32, &size, 8);
        std::memcpy(request->buffer, info, sizeof info);
        return sim::FS_OK;
    }
    default:
        return sim::FS_UNSUPPORTED;
    }
}

uint32_t host_syscall(uint32_t number, uintptr_t ebx, uintptr_t ecx, uintptr_t edx)
{
    auto* m = live();
    if (!m)
        return 0xFFFFFFFFu;
    {
        std::lock_guard<std::mutex> l(m->lock);
        // Recorded before the number is acted on, so an exit is in the list even though its thread
        // ends below.
        m->syscalls.push_back(sim::syscall_record{number, ebx, ecx, edx});
    }
    if (number == SYSCALL_EXIT) {
        // The exit point is what end_thread needs to leave by.
        if (sim::this_thread_state().exit_point)
            sim::end_thread();
        return 0xFFFFFFFFu;   // a thread the machine did not start cannot be ended
    }
    if (number == SYSCALL_KEYBOARD && (ebx == 1 || ebx == 4))
        return 0;
    return 0xFFFFFFFFu;
}

}  // extern "C"
