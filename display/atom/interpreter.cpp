// The ATOM command-table interpreter. A run fetches bytecode from the image
// through a bounded reader: a fetch, an operand, a jump or SWITCH target or a
// data-block read that falls outside the image stops the table with an
// error. The parameter space is the context's own array, so a table (or a
// table it calls) cannot reach past the caller's block, and work-space and
// scratch-buffer indices are checked where they are used.
#include "display/atom/atom.h"

#include "device/vazodu.h"
#include "display/atom/atom_bytecode.h"
#include "host/lib/errno.h"
#include "host/lib/heap.h"
#include "host/lib/string.h"
#include "host/log.h"
#include "host/mutex.h"
#include "host/time.h"
#include "platform/cpu.h"

using namespace atom;

namespace {

// A table that runs for this long without reaching new code is stuck.
constexpr uint32_t LOOP_TIMEOUT_MS = 5000;
// Timer ticks are compared, not milliseconds: at 100 ticks a second this is 10, and the timeout
// becomes 500 ticks.
constexpr uint32_t MS_PER_TICK = 1000 / TICKS_PER_SECOND;

// The state of one table's run. A nested call gets its own frame, work space and failure mark,
// while the compare flags, divmul, io_mode, the block offsets and the parameter array live in ctx,
// so whatever a called table changes there is still changed when its caller goes on.
struct atom_exec_frame {
    atom_interp_context* ctx;
    byte_reader image;           // this run's view; a read outside marks it failed
    uint32_t ps;                 // first parameter word of this table
    uint32_t* ws;
    uint32_t ws_size;            // words
    // Where a called table's parameters begin: with a parameter space of 16 bytes this is 4, so a
    // table at word 0 passes arguments from word 4 on.
    uint32_t ps_shift;           // the table's parameter space in words
    uint16_t start;
    uint8_t index;               // the command table's
    uint32_t depth;
    bool abort;
};

// The position moves on even when the read fails. The failure stays marked in the view, and
// run_table tests it after each instruction, so the fetches need no result check of their own.
uint32_t fetch8(atom_exec_frame& f, uint32_t& pos)
{
    return f.image.u8(pos++);
}

uint32_t fetch16(atom_exec_frame& f, uint32_t& pos)
{
    const uint32_t v = f.image.le16(pos);
    pos += 2;
    return v;
}

uint32_t fetch32(atom_exec_frame& f, uint32_t& pos)
{
    const uint32_t v = f.image.le32(pos);
    pos += 4;
    return v;
}

// An immediate takes as many bytes in the code as its field has, four, two or one. Consuming
// another number would put every later operand of the instruction out of step.
uint32_t read_immediate(atom_exec_frame& f, uint8_t align, uint32_t& pos)
{
    switch (align_size[align & 7]) {
    case 4:
        return fetch32(f, pos);
    case 2:
        return fetch16(f, pos);
    default:
        return fetch8(f, pos);
    }
}

// The word of the scratch buffer an FB operand names, or NULL when it does
// not lie wholly inside the buffer.
uint32_t* fb_word(atom_interp_context* ctx, uint32_t index, uint64_t* byte_offset)
{
    *byte_offset = uint64_t(ctx->fb_base) + 4u * index;
    // With fb_base 0x100 and index 3 the word is 0x43, so the buffer must hold at least 0x110
    // bytes. The 64-bit sums keep a large fb_base from wrapping round into the buffer; the byte
    // offset serves the callers' messages.
    const uint64_t word = uint64_t(ctx->fb_base / 4) + index;
    if (!ctx->scratch || (word + 1) * 4 > uint64_t(ctx->scratch_size_bytes))
        return nullptr;
    return &ctx->scratch[word];
}

// Register reads by I/O mode; `ok` is false when nothing was read.
uint32_t read_register(atom_exec_frame& f, uint32_t reg, bool& ok)
{
    atom_interp_context* ctx = f.ctx;
    ok = false;
    if (ctx->io_mode == 0) {
        ok = true;
        return ctx->card->reg_read(ctx->card, reg);
    }
    if (ctx->io_mode == 1) {
        print_log("<6>PCI registers are not implemented.\n");
        return 0;
    }
    if (ctx->io_mode == 2) {
        print_log("<6>SYSIO registers are not implemented.\n");
        return 0;
    }
    if (ctx->io_mode & IO_INDIRECT) {
        // A zero entry means the image defined no program for this port. The caller then sees ok
        // false and yields 0 without touching its whole dword.
        const uint16_t program = ctx->iio[ctx->io_mode & 0x7F];
        if (!program) {
            print_log("<6>Undefined indirect IO read method %d.\n", ctx->io_mode & 0x7F);
            return 0;
        }
        ok = true;
        return atom_iio_execute(ctx, program, reg, 0);
    }
    print_log("<6>Bad IO mode.\n");
    return 0;
}

void write_register(atom_exec_frame& f, uint32_t reg, uint32_t value)
{
    atom_interp_context* ctx = f.ctx;
    if (ctx->io_mode == 0) {
        // Register 0 is the index of the MM index/data pair: it takes a byte
        // address where the tables give a register number.
        ctx->card->reg_write(ctx->card, reg, reg == 0 ? value << 2 : value);
    } else if (ctx->io_mode == 1) {
        print_log("<6>PCI registers are not implemented.\n");
    } else if (ctx->io_mode == 2) {
        print_log("<6>SYSIO registers are not implemented.\n");
    } else if (ctx->io_mode & IO_INDIRECT) {
        // The lookup for writes keeps bit 7 of the mode, which the lookup for reads masks off, so
        // reading and writing one port can run different programs.
        const uint16_t program = ctx->iio[ctx->io_mode & 0xFF];
        if (!program)
            print_log("<6>Undefined indirect IO write method %d.\n", ctx->io_mode & 0x7F);
        else
            atom_iio_execute(ctx, program, reg, value);
    } else {
        print_log("<6>Bad IO mode.\n");
    }
}

// Some indices name interpreter registers instead of work words, and they are matched first, so a
// work word with such an index cannot be reached. The two masks are computed from the shift: 5
// gives 0x20 and 0xFFFFFFDF. An index past the work space reads as 0.
uint32_t read_ws(atom_exec_frame& f, uint32_t index)
{
    atom_interp_context* ctx = f.ctx;
    switch (index) {
    case WS_QUOTIENT: return ctx->divmul[0];
    case WS_REMAINDER: return ctx->divmul[1];
    case WS_DATAPTR: return ctx->data_block;
    case WS_SHIFT: return ctx->shift;
    case WS_OR_MASK: return 1u << (ctx->shift & 31u);
    case WS_AND_MASK: return ~(1u << (ctx->shift & 31u));
    case WS_FB_WINDOW: return ctx->fb_base;
    case WS_ATTRIBUTES: return ctx->io_attr;
    case WS_REGPTR: return ctx->reg_block;
    default: return index < f.ws_size ? f.ws[index] : 0;
    }
}

// The counterpart of read_ws. The computed masks ignore writes, and so does an index past the work
// space. Narrow registers drop the upper bits: 0x12345 written to the data pointer reads back as
// 0x2345.
void write_ws(atom_exec_frame& f, uint32_t index, uint32_t value)
{
    atom_interp_context* ctx = f.ctx;
    switch (index) {
    case WS_QUOTIENT: ctx->divmul[0] = value; break;
    case WS_REMAINDER: ctx->divmul[1] = value; break;
    case WS_DATAPTR: ctx->data_block = static_cast<uint16_t>(value); break;
    case WS_SHIFT: ctx->shift = static_cast<uint8_t>(value); break;
    case WS_OR_MASK:
    case WS_AND_MASK: break;
    case WS_FB_WINDOW: ctx->fb_base = value; break;
    case WS_ATTRIBUTES: ctx->io_attr = static_cast<uint16_t>(value); break;
    case WS_REGPTR: ctx->reg_block = static_cast<uint16_t>(value); break;
    default:
        if (index < f.ws_size)
            f.ws[index] = value;
        break;
    }
}

// Reads the operand at `pos` by the attribute's kind and alignment and
// returns its field; `whole` receives the whole dword read (unchanged when
// the read was refused or the operand is an immediate).
uint32_t read_operand(atom_exec_frame& f, uint8_t attribute, uint32_t& pos, uint32_t* whole)
{
    atom_interp_context* ctx = f.ctx;
    const uint8_t align = attr_align(attribute);
    uint32_t value = 0;
    switch (attr_kind(attribute)) {
    case ARG_REG: {
        bool ok;
        // The register block is added to the 16-bit operand and the sum wraps at 0x10000, so block
        // 0xFFF0 with operand 0x20 reaches register 0x10.
        value = read_register(f, (fetch16(f, pos) + ctx->reg_block) & 0xFFFF, ok);
        if (!ok)
            return 0;
        break;
    }
    case ARG_PS:
        value = ctx->params[f.ps + fetch8(f, pos)];
        break;
    case ARG_WS:
        value = read_ws(f, fetch8(f, pos));
        break;
    case ARG_FB: {
        uint64_t offset;
        const uint32_t* word = fb_word(ctx, fetch8(f, pos), &offset);
        // The operand byte is already consumed here, so a refused read yields 0 and the rest of
        // the instruction is still decoded from the right place.
        if (!word) {
            print_log("DRM Error ATOM: fb read beyond scratch region: %d vs. %d\n", static_cast<int>(offset),
                      ctx->scratch_size_bytes);
            return 0;
        }
        value = *word;
        break;
    }
    case ARG_ID:
        // Data reads go through the run's own view, so an offset outside the image stops the table
        // just as a bad fetch does.
        value = f.image.le32(uint64_t(ctx->data_block) + fetch16(f, pos));
        break;
    case ARG_IMM:
        // Immediates are stored as the bare field, so the mask and shift at the end must not be
        // applied to them.
        return read_immediate(f, align, pos);
    case ARG_PLL:
        value = ctx->card->pll_read(ctx->card, fetch8(f, pos));
        break;
    case ARG_MC:
        value = ctx->card->mc_read(ctx->card, fetch8(f, pos));
        break;
    }
    if (whole)
        *whole = value;
    return (value & align_mask[align]) >> align_shift[align];
}

// Stores `value` into the field `align` of the destination of kind `kind`
// at `pos`; the bits outside the field keep what `whole` held.
void write_operand(atom_exec_frame& f, uint8_t kind, uint8_t align, uint32_t pos, uint32_t value, uint32_t whole)
{
    atom_interp_context* ctx = f.ctx;
    const uint32_t mask = align_mask[align];
    // For a field with mask 0xFF00 and shift 8, writing 0xAB over a whole of 0x11223344 gives
    // 0x1122AB44. The caller must therefore pass the dword it read, or the neighbouring bits are
    // lost.
    value = (whole & ~mask) | ((value << align_shift[align]) & mask);
    switch (kind) {
    case ARG_REG:
        write_register(f, (fetch16(f, pos) + ctx->reg_block) & 0xFFFF, value);
        break;
    case ARG_PS:
        ctx->params[f.ps + fetch8(f, pos)] = value;
        break;
    case ARG_WS:
        write_ws(f, fetch8(f, pos), value);
        break;
    case ARG_FB: {
        uint64_t offset;
        uint32_t* word = fb_word(ctx, fetch8(f, pos), &offset);
        if (!word)
            print_log("DRM Error ATOM: fb write beyond scratch region: %d vs. %d\n", static_cast<int>(offset),
                      ctx->scratch_size_bytes);
        else
            *word = value;
        break;
    }
    case ARG_PLL:
        ctx->card->pll_write(ctx->card, fetch8(f, pos), value);
        break;
    case ARG_MC:
        ctx->card->mc_write(ctx->card, fetch8(f, pos), value);
        break;
    default:
        break;   // ID and IMM are not destinations
    }
}

// The destination of a two-operand instruction, read; `dst_pos` keeps its
// place for the write.
struct destination {
    uint8_t kind;
    uint8_t align;
    // Selects the field inside the dword, as an index into align_mask and align_shift.
    uint32_t pos;
    uint32_t whole;
    uint32_t value;
};

// The position is saved before the read moves it, because the write decodes the same operand bytes
// a second time. Kind and alignment are packed back into an attribute byte so that read_operand
// can serve destinations too.
destination read_destination(atom_exec_frame& f, uint8_t kind, uint8_t align, uint32_t& pos)
{
    destination d{kind, align, pos, 0, 0};
    d.value = read_operand(f, static_cast<uint8_t>(kind | (align << 3)), pos, &d.whole);
    return d;
}

void write_destination(atom_exec_frame& f, const destination& d, uint32_t value)
{
    write_operand(f, d.kind, d.align, d.pos, value, d.whole);
}

// The attribute's alignment describes the source; together with the selector bits it picks the
// destination's field, which can lie elsewhere in its dword.
uint8_t selected_align(uint8_t attribute)
{
    return dst_align[attr_align(attribute)][attr_selector(attribute)];
}

// For instructions that have no separate source operand: the selector bits are ignored and the
// default for the alignment is used.
uint8_t own_align(uint8_t attribute)
{
    return dst_align[attr_align(attribute)][default_selector[attr_align(attribute)]];
}

// The loop detector works on the whole run, nested tables included: the run
// makes progress when some table reaches code no earlier pass of it reached.
// Going back over code already run (a jump back, a call of a table that ran
// before) for longer than the timeout without progress is stuck: that covers
// a loop on one target, loops whose targets change, and tables that call
// each other over and over without a loop of their own. Each step back is a
// step of a busy-wait, so the host's clock moves while a table polls.
void note_reached(atom_exec_frame& f, uint32_t pos, uint32_t now)
{
    // Holds the highest image offset reached in this table since the outermost run began, shared
    // by all nested runs of the same table.
    uint32_t& reached = f.ctx->loop_reached[f.index];
    if (pos > reached) {
        reached = pos;
        f.ctx->loop_progress_tick = now;
    }
}

void step_back(atom_exec_frame& f, uint32_t now)
{
    // Only the flag is set here; run_table sees it before the next instruction and ends the run.
    // Testing it first keeps the message from being repeated.
    if (now - f.ctx->loop_progress_tick > LOOP_TIMEOUT_MS / MS_PER_TICK && !f.abort) {
        print_log("DRM Error atombios stuck in loop for more than 5secs aborting\n");
        f.abort = true;
    }
    cpu_relax();
}

// Control moves to `target`.
void take_branch(atom_exec_frame& f, uint32_t from, uint32_t target, uint32_t& pos)
{
    const uint32_t now = GetTimerTicks();
    // The jump's own place must count before the target is judged. If 0x9100 was the highest
    // offset so far and a jump at 0x9140 goes to 0x9120, the mark becomes 0x9140 and the jump is a
    // step back; without this line it would pass for progress.
    note_reached(f, from, now);
    if (target > f.ctx->loop_reached[f.index])
        note_reached(f, target, now);
    else
        step_back(f, now);
    pos = target;
}

// Above and equal are the only flags kept, so below is the absence of both. OP_COMPARE sets the
// pair, while OP_TEST sets equal alone and leaves above from an earlier compare.
bool jump_taken(const atom_interp_context* ctx, uint8_t op)
{
    switch (op) {
    case OP_JUMP: return true;
    case OP_JUMP_EQUAL: return ctx->cs_equal;
    case OP_JUMP_BELOW: return !ctx->cs_above && !ctx->cs_equal;
    case OP_JUMP_ABOVE: return ctx->cs_above;
    case OP_JUMP_BELOW_OR_EQUAL: return !ctx->cs_above;
    case OP_JUMP_ABOVE_OR_EQUAL: return ctx->cs_above || ctx->cs_equal;
    case OP_JUMP_NOT_EQUAL: return !ctx->cs_equal;
    default: return false;
    }
}

int run_table(atom_interp_context* ctx, int index, uint32_t ps, uint32_t depth);

// Walks the list of cases after the operand until one matches or the end mark is met. Each case is
// a marker byte, an immediate as wide as the operand's field and a 16-bit target counted from the
// table's start: in a table at 0x9C00, target 0x30 leads to 0x9C30.
void op_switch(atom_exec_frame& f, uint32_t op_pos, uint32_t& pos)
{
    const uint8_t attribute = static_cast<uint8_t>(fetch8(f, pos));
    const uint32_t value = read_operand(f, attribute, pos, nullptr);
    while (f.image.ok()) {
        // The has test comes first so that looking for a two-byte end mark at the last byte of the
        // image does not itself mark the view as failed.
        if (f.image.has(pos, 2) && f.image.le16(pos) == CASE_END) {
            pos += 2;
            return;
        }
        if (f.image.u8(pos) != CASE_MAGIC) {
            if (f.image.ok())
                print_log("<6>Bad case.\n");
            return;
        }
        pos++;
        const uint32_t match = read_immediate(f, attr_align(attribute), pos);
        const uint32_t target = fetch16(f, pos);
        if (f.image.ok() && match == value) {
            take_branch(f, op_pos, f.start + target, pos);
            return;
        }
    }
}

// Runs another command table inside this execution. A table that is absent is skipped and the
// caller goes on; an error from one that ran aborts the caller as well, and so on up to the
// outermost table.
void op_call_table(atom_exec_frame& f, uint32_t op_pos, uint32_t& pos)
{
    const uint32_t index = fetch8(f, pos);
    if (!f.image.ok() || !atom_parse_cmd_header(f.ctx, static_cast<int>(index), nullptr, nullptr))
        return;
    const uint32_t now = GetTimerTicks();
    note_reached(f, op_pos, now);
    // Nonzero means the table already ran in this execution, so calling it again is a step back.
    // This is what catches tables that keep calling one another.
    if (f.ctx->loop_reached[index]) {
        step_back(f, now);
        if (f.abort)
            return;
    }
    // The outermost table has depth 0, so at most ATOM_MAX_CALL_DEPTH tables are active at once.
    // The limit bounds both the recursion on the stack and how far the parameter base can advance.
    if (f.depth + 1 >= ATOM_MAX_CALL_DEPTH) {
        print_log("DRM Error ATOM: tables nested more than %u deep\n", ATOM_MAX_CALL_DEPTH);
        f.abort = true;
        return;
    }
    // run_table is called directly because the context's mutex is already held and the parameter
    // array must keep what this table placed there.
    if (run_table(f.ctx, static_cast<int>(index), f.ps + f.ps_shift, f.depth + 1))
        f.abort = true;
}

// One instruction at `op_pos` (the opcode already fetched). Returns false
// when the run ends.
bool execute(atom_exec_frame& f, uint8_t op, uint32_t op_pos, uint32_t& pos)
{
    atom_interp_context* ctx = f.ctx;

    // The six-member groups: the destination kind is the opcode's place.
    auto in_group = [&](opcode first) { return op >= first && op < first + 6; };
    // Six consecutive opcodes share one operation and differ in the destination's kind, which
    // group_kind gives by the distance from the first.
    auto kind_of = [&](opcode first) { return static_cast<uint8_t>(group_kind[op - first]); };

    if (in_group(OP_MOVE)) {
        const uint8_t a = static_cast<uint8_t>(fetch8(f, pos));
        const uint8_t kind = kind_of(OP_MOVE);
        destination d{kind, selected_align(a), pos, 0, 0};
        // A narrower field needs the old dword so that its other bits survive the write. A full
        // dword does not, and leaving the read out also avoids touching a register for nothing.
        // The operand is still stepped over: two bytes for a register number, one for the others.
        if (attr_align(a) != ALIGN_DWORD)
            d = read_destination(f, kind, d.align, pos);
        else
            pos += kind == ARG_REG ? 2 : 1;   // the whole dword is replaced: no need to read it
        const uint32_t src = read_operand(f, a, pos, nullptr);
        write_destination(f, d, src);
        return true;
    }
    static constexpr opcode two_operand[] = {OP_AND, OP_OR,   OP_MUL, OP_DIV, OP_ADD, OP_SUB,
                                             OP_COMPARE, OP_TEST, OP_XOR, OP_SHL, OP_SHR};
    for (opcode first : two_operand) {
        if (!in_group(first))
            continue;
        const uint8_t a = static_cast<uint8_t>(fetch8(f, pos));
        // The destination's bytes come before the source's in the code, so it has to be read first
        // even where the operation only uses its value.
        destination d = read_destination(f, kind_of(first), selected_align(a), pos);
        const uint32_t src = read_operand(f, a, pos, nullptr);
        switch (first) {
        case OP_AND: write_destination(f, d, d.value & src); break;
        case OP_OR: write_destination(f, d, d.value | src); break;
        case OP_XOR: write_destination(f, d, d.value ^ src); break;
        case OP_ADD: write_destination(f, d, d.value + src); break;
        case OP_SUB: write_destination(f, d, d.value - src); break;
        // Products and quotients do not go to the destination; tables fetch them from the
        // work-space indices for quotient and remainder. Only the low 32 bits of a product are
        // kept, and the remainder is left as it was.
        case OP_MUL: ctx->divmul[0] = d.value * src; break;
        case OP_DIV:
            // Division by zero gives 0 for both results, so a table cannot fault the host.
            ctx->divmul[0] = src ? d.value / src : 0;
            ctx->divmul[1] = src ? d.value % src : 0;
            break;
        case OP_COMPARE:
            // The comparison is unsigned and covers the extracted fields, not the whole dwords.
            ctx->cs_equal = d.value == src;
            ctx->cs_above = d.value > src;
            break;
        case OP_TEST: ctx->cs_equal = (d.value & src) == 0; break;
        case OP_SHL:
        case OP_SHR: {
            const uint32_t count = src & 0xFF & 31u;
            // The whole dword is shifted and the field cut out afterwards, so bits from outside
            // enter it. For the field at bits 8 to 15 of 0x1280, a left shift by 4 gives 0x12800
            // and the field becomes 0x28. OP_SHIFT_LEFT works on the field alone and would fill
            // with zeros.
            const uint32_t shifted = first == OP_SHL ? d.whole << count : d.whole >> count;
            write_destination(f, d, (shifted & align_mask[d.align]) >> align_shift[d.align]);
            break;
        }
        default: break;
        }
        return true;
    }
    static constexpr opcode one_operand[] = {OP_SHIFT_LEFT, OP_SHIFT_RIGHT, OP_CLEAR};
    for (opcode first : one_operand) {
        if (!in_group(first))
            continue;
        const uint8_t a = static_cast<uint8_t>(fetch8(f, pos));
        destination d = read_destination(f, kind_of(first), own_align(a), pos);
        if (first == OP_CLEAR) {
            write_destination(f, d, 0);
        } else {
            const uint32_t count = fetch8(f, pos) & 31u;
            write_destination(f, d, first == OP_SHIFT_LEFT ? d.value << count : d.value >> count);
        }
        return true;
    }
    if (in_group(OP_MASK)) {
        const uint8_t a = static_cast<uint8_t>(fetch8(f, pos));
        destination d = read_destination(f, kind_of(OP_MASK), selected_align(a), pos);
        // The mask is an immediate that lies between the destination and the source, so it must be
        // fetched at this point. It selects the destination bits to keep before the source is
        // or-ed in.
        const uint32_t mask = read_immediate(f, attr_align(a), pos);
        const uint32_t src = read_operand(f, a, pos, nullptr);
        write_destination(f, d, (d.value & mask) | src);
        return true;
    }
    if (op >= OP_JUMP && op <= OP_JUMP_NOT_EQUAL) {
        // The target is fetched whether or not the jump is taken, so that an untaken one goes on
        // at the next instruction.
        const uint32_t target = fetch16(f, pos);
        if (f.image.ok() && jump_taken(ctx, op))
            take_branch(f, op_pos, f.start + target, pos);
        return true;
    }

    switch (op) {
    case OP_SET_PORT: {
        const uint32_t port = fetch16(f, pos);
        // IO_INDIRECT is or-ed in so that ports 1 and 2 are not mistaken for the PCI and SYSIO
        // modes. Port 0 returns to direct register access.
        ctx->io_mode = port ? static_cast<int>(IO_INDIRECT | port) : 0;
        return true;
    }
    case OP_SET_PCI_PORT:
        pos++;
        ctx->io_mode = 1;
        return true;
    case OP_SET_SYSIO_PORT:
        pos++;
        ctx->io_mode = 2;
        return true;
    case OP_SET_REG_BLOCK:
        ctx->reg_block = static_cast<uint16_t>(fetch16(f, pos));
        return true;
    case OP_SET_FB_BASE: {
        const uint8_t a = static_cast<uint8_t>(fetch8(f, pos));
        ctx->fb_base = read_operand(f, a, pos, nullptr);
        return true;
    }
    case OP_SWITCH:
        op_switch(f, op_pos, pos);
        return true;
    case OP_DELAY_MILLISEC:
        sleep_ms(fetch8(f, pos));
        return true;
    case OP_DELAY_MICROSEC:
        delay_us(fetch8(f, pos));
        return true;
    case OP_CALL_TABLE:
        op_call_table(f, op_pos, pos);
        return true;
    case OP_REPEAT:
    case OP_SAVE_REG:
    case OP_RESTORE_REG:
    case OP_DEBUG:
        print_log("<6>unimplemented!\n");
        return true;
    case OP_NOP:
        return true;
    case OP_EOT:
    case OP_CTB_DS:
        return false;
    case OP_POST_CARD:
        pos++;
        return true;
    case OP_BEEP:
        print_log("ATOM BIOS beeped!\n");
        return true;
    case OP_SET_DATA_BLOCK: {
        const uint32_t n = fetch8(f, pos);
        // Sets the base that ID operands are counted from: the image's start for 0, the running
        // table for the special number, otherwise the data table with that number. An absent data
        // table falls back to the image's start.
        if (n == 0)
            ctx->data_block = 0;
        else if (n == DATA_BLOCK_THIS_TABLE)
            ctx->data_block = f.start;
        else {
            uint16_t offset = 0;
            ctx->data_block = atom_parse_data_header(ctx, static_cast<int>(n), nullptr, nullptr, nullptr, &offset)
                                  ? offset
                                  : 0;
        }
        return true;
    }
    default:
        return true;
    }
}

// Zero is refused, so a run that strays into zero bytes stops with an error instead of passing
// over them.
bool known_opcode(uint8_t op)
{
    return op != 0 && op <= OP_CTB_DS;
}

// Runs one command table to its end and returns 0 or a negative error. The parameter base and
// depth come from the caller, and the context's registers are used as they stand, so a first run
// has to come through execute_locked.
int run_table(atom_interp_context* ctx, int index, uint32_t ps, uint32_t depth)
{
    const byte_reader image = atom_image(ctx);
    uint16_t base = 0;
    if (index >= 0 && index < ATOM_COMMAND_TABLE_SLOTS && ctx->cmd_table)
        base = image.le16(uint64_t(ctx->cmd_table) + MASTER_ENTRIES + 2u * uint32_t(index));
    // A zero entry in the master table marks a command the image does not have. The header must
    // lie inside the image before its sizes are read.
    if (!base || !image.has(base, COMMAND_CODE_START))
        return -EINVAL;

    const uint32_t len = image.le(TABLE_SIZE, base);
    const uint32_t ws = image.le(COMMAND_WS_SIZE, base);
    const uint32_t ps_bytes = image.le(COMMAND_PS_SIZE, base) & COMMAND_PS_SIZE_MASK;

    atom_exec_frame f{};
    f.ctx = ctx;
    f.image = image;
    f.ps = ps;
    f.ps_shift = ps_bytes / 4;
    f.start = base;
    f.index = static_cast<uint8_t>(index);
    f.depth = depth;
    if (ws) {
        // The work space is zeroed and belongs to this run alone; every path after the allocation
        // leaves through the kfree at the end. A table that declares none reads its work words as
        // 0.
        f.ws = static_cast<uint32_t*>(kzalloc(ws * sizeof(uint32_t)));
        if (!f.ws)
            return -ENOMEM;
        f.ws_size = ws;
    }
    uint32_t pos = base + COMMAND_CODE_START;
    // Marks the table as entered, so that a later call of it counts as a step back. On such a
    // later call the mark is already at least this high and nothing changes.
    note_reached(f, pos, GetTimerTicks());

    int result = 0;
    for (;;) {
        const uint32_t op_pos = pos;
        const uint8_t op = static_cast<uint8_t>(fetch8(f, pos));
        if (!f.image.ok() && !f.abort) {
            print_log("DRM Error ATOM: table %04X reads beyond the image (%u bytes)\n", base, ctx->bios_size);
            f.abort = true;
        }
        // An abort raised by the previous instruction is reported here, so the position printed is
        // the one after it, or a branch's target.
        if (f.abort) {
            print_log("DRM Error atombios stuck executing %04X (len %d, WS %d, PS %d) @ 0x%04X\n", base,
                      static_cast<int>(len), static_cast<int>(ws), static_cast<int>(ps_bytes), op_pos);
            result = -EINVAL;
            break;
        }
        if (!known_opcode(op)) {
            print_log("DRM Error ATOM: unknown opcode %d in table %04X @ 0x%04X\n", op, base, op_pos);
            result = -EINVAL;
            break;
        }
        if (!execute(f, op, op_pos, pos))
            break;
        // One test covers all operand fetches and data reads of the instruction just run, since
        // the view keeps its failure mark.
        if (!f.image.ok() && !f.abort) {
            print_log("DRM Error ATOM: table %04X reads beyond the image (%u bytes)\n", base, ctx->bios_size);
            f.abort = true;
        }
    }
    kfree(f.ws);
    return result;
}

// Clears what a run must find at zero. The compare flags, the shift and the I/O attributes are not
// among them and carry over from the run before.
void reset_registers(atom_interp_context* ctx)
{
    ctx->data_block = 0;
    ctx->reg_block = 0;
    ctx->fb_base = 0;
    ctx->io_mode = 0;
    ctx->divmul[0] = 0;
    ctx->divmul[1] = 0;
}

// The outermost run: holds the context's mutex throughout, since the registers, the parameter
// array and the loop marks serve one execution at a time.
int execute_locked(atom_interp_context* ctx, int index, void* params, size_t size)
{
    mutex_guard lock(ctx->mutex);
    reset_registers(ctx);
    // Parameters beyond the context's array are not passed, and the caller's bytes past that point
    // stay as they were. Clearing the array first keeps a short block from exposing the previous
    // run's words to the table.
    const size_t bytes = size < sizeof(ctx->params) ? size : sizeof(ctx->params);
    memset(ctx->params, 0, sizeof(ctx->params));
    if (params)
        memcpy(ctx->params, params, bytes);
    memset(ctx->loop_reached, 0, sizeof(ctx->loop_reached));
    ctx->loop_progress_tick = GetTimerTicks();
    const int r = run_table(ctx, index, 0, 0);
    // Results are copied back even when the run failed, so the caller's block may then hold partly
    // updated words.
    if (params)
        memcpy(params, ctx->params, bytes);
    return r;
}

}  // namespace

// For a caller that already holds scratch_mutex, for example to read what a table left in the
// scratch buffer before another run can overwrite it.
int atom_execute_table_scratch_held(atom_interp_context* ctx, int index, void* params, size_t size)
{
    return execute_locked(ctx, index, params, size);
}

// Takes scratch_mutex before the context's own mutex; code that needs both must keep this order to
// avoid a deadlock.
int atom_execute_table(atom_interp_context* ctx, int index, void* params, size_t size)
{
    mutex_guard scratch(ctx->scratch_mutex);
    return execute_locked(ctx, index, params, size);
}

// Runs the card's initialisation table with the default clocks from the firmware info. Failures
// are negative or, when a clock is zero or the table is absent, 1, so callers must test for
// nonzero and not for a negative value.
int atom_asic_init(atom_interp_context* ctx)
{
    uint16_t info;
    if (!atom_parse_data_header(ctx, DATA_FIRMWARE_INFO, nullptr, nullptr, nullptr, &info))
        return -EINVAL;
    const byte_reader image = atom_image(ctx);
    const uint32_t sclk = image.le(FIRMWARE_DEFAULT_ENGINE_CLOCK, info);
    const uint32_t mclk = image.le(FIRMWARE_DEFAULT_MEMORY_CLOCK, info);
    if (!image.ok() || !sclk || !mclk || !atom_parse_cmd_header(ctx, CMD_ASIC_INIT, nullptr, nullptr))
        return 1;

    // The two clocks are the first two parameter words; the rest start at zero and give the table
    // room to write results back.
    uint32_t block[16] = {sclk, mclk};
    const int r = atom_execute_table(ctx, CMD_ASIC_INIT, block, sizeof(block));
    if (r)
        return r;
    // The fan table runs only on families before CHIP_R600 that have one, and its result is
    // ignored, so it cannot make the initialisation fail.
    if (ctx->family < CHIP_R600 && atom_parse_cmd_header(ctx, CMD_SPEED_FAN_CONTROL, nullptr, nullptr)) {
        uint32_t fan[16] = {};
        atom_execute_table(ctx, CMD_SPEED_FAN_CONTROL, fan, sizeof(fan));
    }
    return 0;
}
