// The ATOM image: its checks, the master-table look-ups, the index of the
// indirect I/O programs, the banner and the firmware scratch buffer.
#include "display/atom/atom.h"

#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"

using namespace atom;

namespace {

// A program's number is a single byte in the image, so 256 entries give every number a slot and
// the index needs no bound check.
constexpr uint32_t IIO_INDEX_ENTRIES = 256;
constexpr uint32_t BANNER_MAX = 511;
constexpr uint32_t FB_SCRATCH_DEFAULT_BYTES = 20 * 1024;

// Table `index`'s offset in a master table, 0 when absent. The master tables
// carry no count, so an index is only bounded by the image itself.
uint16_t master_entry(const atom_interp_context* ctx, uint32_t master, int index)
{
    if (index < 0 || !master)
        return 0;
    // The sum is made in 64 bits so that a large master offset cannot wrap. With the master table
    // at 0x100, the entry of table 23 is read at 0x100 + 4 + 46 = 0x132.
    return atom_image(ctx).le16(uint64_t(master) + MASTER_ENTRIES + 2u * uint32_t(index));
}

// Walks the programs of data table 23 into the index. A program with an
// opcode outside the instruction set, or one that runs off the table, ends
// the walk: what was indexed before it stays.
void index_iio_programs(atom_interp_context* ctx)
{
    const uint16_t table = master_entry(ctx, ctx->data_table, DATA_INDIRECT_IO_ACCESS);
    if (!table)
        return;
    const byte_reader image = atom_image(ctx);
    // The walk stays inside the table as its header sizes it.
    const uint64_t end = uint64_t(table) + image.le16(table + uint64_t(TABLE_SIZE.offset));
    uint64_t p = table + uint64_t(TABLE_HEADER_SIZE);
    // Each round expects a START here. For a table at 0x200, START 5 at 0x204 gives first = 0x206;
    // a READ (3 bytes) and the END (3 bytes) move p to 0x20C, iio[5] becomes 0x206, and the next
    // START is looked for at 0x20C. A repeated number replaces the earlier program.
    while (p + 2 <= end && image.u8(p) == IIO_START && image.ok()) {
        const uint8_t number = image.u8(p + 1);
        const uint64_t first = p + 2;
        p = first;
        for (;;) {
            if (p >= end)
                return;
            const uint8_t op = image.u8(p);
            if (op > IIO_END || op == IIO_START)
                return;
            p += iio_length[op];
            if (op == IIO_END)
                break;
        }
        // The END instruction itself may reach past the table, which the check at the top of the
        // loop does not see because END leaves it. Such a program is not indexed.
        if (p > end)
            return;
        ctx->iio[number] = static_cast<uint16_t>(first);
    }
}

void print_banner(const atom_interp_context* ctx, uint16_t rom_header)
{
    const byte_reader image = atom_image(ctx);
    uint64_t p = image.le16(rom_header + uint64_t(ROM_HEADER_BANNER.offset));
    while (image.has(p) && (image.u8(p) == '\n' || image.u8(p) == '\r'))
        p++;
    char name[BANNER_MAX + 1];
    uint32_t n = 0;
    while (n < BANNER_MAX && image.has(p + n)) {
        const char c = static_cast<char>(image.u8(p + n));
        // Characters outside '.' to 'z' end the name, among them space, '-', NUL and bytes from
        // 0x80 up, whether char is signed or not. A banner "113-AB" is therefore printed as "113".
        if (c < '.' || c > 'z')
            break;
        name[n++] = c;
    }
    name[n] = 0;
    print_log("<6>ATOM BIOS: %s\n", name);
}

}  // namespace

atom_interp_context* atom_parse(atom_card_callbacks* card, const uint8_t* bios, uint32_t size)
{
    auto* ctx = kzalloc_record<atom_interp_context>();
    if (!ctx)
        return nullptr;
    ctx->card = card;
    ctx->bios = bios;
    // A null image counts as empty whatever size the caller passed, so the bounded reader has no
    // bytes to offer.
    ctx->bios_size = bios ? size : 0;
    const byte_reader image = atom_image(ctx);

    if (image.le(ROM_SIGNATURE) != ROM_SIGNATURE_VALUE) {
        print_log("<6>Invalid BIOS magic.\n");
        kfree(ctx);
        return nullptr;
    }
    const uint8_t* magic = image.ptr(VZD_MAGIC_OFFSET, VZD_MAGIC_LEN);
    if (!magic || memcmp(magic, VZD_MAGIC, VZD_MAGIC_LEN) != 0) {
        print_log("<6>Invalid VZD magic.\n");
        kfree(ctx);
        return nullptr;
    }
    const uint16_t rom_header = image.le(ROM_HEADER_POINTER);
    const uint8_t* atom_magic = image.ptr(uint64_t(rom_header) + ROM_HEADER_MAGIC_OFFSET, 4);
    if (!atom_magic || memcmp(atom_magic, ROM_HEADER_MAGIC, 4) != 0) {
        print_log("<6>Invalid ATOM magic.\n");
        kfree(ctx);
        return nullptr;
    }
    ctx->cmd_table = image.le(ROM_HEADER_MASTER_COMMAND, rom_header);
    ctx->data_table = image.le(ROM_HEADER_MASTER_DATA, rom_header);
    // One test after both reads covers them: a ROM header cut off by the end of the image is
    // refused before its offsets are used for look-ups.
    if (!image.ok()) {
        print_log("<6>Invalid ATOM magic.\n");
        kfree(ctx);
        return nullptr;
    }

    ctx->iio = static_cast<uint16_t*>(kzalloc(IIO_INDEX_ENTRIES * sizeof(uint16_t)));
    if (!ctx->iio) {
        kfree(ctx);
        return nullptr;
    }
    // Needs data_table and the zeroed iio array to be in place. A damaged program table does not
    // fail the parse; it just leaves numbers without an offset.
    index_iio_programs(ctx);
    print_banner(ctx, rom_header);
    return ctx;
}

// Frees the index and the context. The image, the card callbacks and the scratch buffer are left
// to their owners.
void atom_destroy(atom_interp_context* ctx)
{
    if (!ctx)
        return;
    kfree(ctx->iio);
    kfree(ctx);
}

// The size is a 16-bit count of KiB in the firmware's VRAM usage table: 32 gives 32768 bytes. If
// the table is absent, the field lies outside the image or the count is 0, the default of 20480
// bytes is used. The largest count, 65535, still fits the int size field.
int atom_allocate_fb_scratch(atom_interp_context* ctx)
{
    uint32_t bytes = FB_SCRATCH_DEFAULT_BYTES;
    uint16_t table;
    if (atom_parse_data_header(ctx, DATA_VRAM_USAGE_BY_FIRMWARE, nullptr, nullptr, nullptr, &table)) {
        const byte_reader image = atom_image(ctx);
        const uint32_t kb = image.le(VRAM_USAGE_FIRMWARE_KB, table);
        if (image.ok() && kb)
            bytes = kb * 1024;
    }
    ctx->scratch = static_cast<uint32_t*>(kzalloc(bytes));
    if (!ctx->scratch) {
        // Keeps the size in step with the null pointer, so a bound check against it admits no
        // access.
        ctx->scratch_size_bytes = 0;
        return -ENOMEM;
    }
    ctx->scratch_size_bytes = static_cast<int>(bytes);
    return 0;
}

// A present table whose header lies inside the image writes its revisions.
static bool table_header(atom_interp_context* ctx, uint32_t master, int index, uint16_t* offset, uint8_t* frev,
                  uint8_t* crev)
{
    *offset = master_entry(ctx, master, index);
    const byte_reader image = atom_image(ctx);
    if (!*offset || !image.has(*offset, TABLE_HEADER_SIZE))
        return false;
    if (frev)
        *frev = image.le(TABLE_FORMAT_REV, *offset);
    if (crev)
        *crev = image.le(TABLE_CONTENT_REV, *offset);
    return true;
}

bool atom_parse_data_header(atom_interp_context* ctx, int index, uint16_t* size, uint8_t* frev, uint8_t* crev,
                            uint16_t* data_start)
{
    // table_header writes its offset even when it fails, so a local takes it and the caller's
    // data_start stays untouched on false.
    uint16_t offset;
    if (!table_header(ctx, ctx->data_table, index, &offset, frev, crev))
        return false;
    if (size)
        *size = atom_image(ctx).le(TABLE_SIZE, offset);
    *data_start = offset;
    return true;
}

// The table's offset is dropped: callers learn just that the table is present, and its revisions.
bool atom_parse_cmd_header(atom_interp_context* ctx, int index, uint8_t* frev, uint8_t* crev)
{
    uint16_t offset;
    return table_header(ctx, ctx->cmd_table, index, &offset, frev, crev);
}
