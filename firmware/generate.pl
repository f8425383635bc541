#!/usr/bin/perl
# Builds the driver's built-in firmware images from images.list.
#
# The GPU maker's microcode cannot ship with this tree, so every image is made
# here with its exact size and deterministic contents:
# - legacy images are arrays of big-endian words from a xorshift stream seeded
#   by the image's name, so two builds (sim and PE) carry the same bytes;
# - the VCE images carry the version markers the VCE start-up looks for,
#   TAHITI's behind the head of per-chip signatures it is placed by;
# - the SMC images of families 39 to 50, 52 to 56, BONAIRE and HAWAII carry
#   the header of table locations;
# - new-format variants (lower-case names, common header in front) are written
#   beside them for the header checks; they are not part of the built-in table.
#   The SI and CI SMC variants carry the legacy image's bytes as they stand
#   (the SMC's memory is big-endian) and name their SRAM start;
# - BONAIRE's and HAWAII's complete new-format sets are built in after the
#   legacy images: each carries its legacy image's program little-endian
#   (the CP and MEC images with their jump table's place in the header), and
#   the MC image its own I/O-debug pairs in front of the program. With a
#   folder of real images a chip's set is taken from there when the folder
#   has all of it; a folder with only some of the chip's images is refused,
#   as a made-up set would stand in front of the real one.
#
# Output, under the given directory:
#   vazodu/<CHIP>_<kind>.bin          the 158 images
#   new/vazodu/<chip>_<kind>.bin      new-format variants
#   firmware_images.S                 the images as one read-only blob
#   builtin_firmware_table.inc        {name, blob + offset, size} per image
#   builtin_firmware_count.inc        the table's length and the blob's size
#   stand-ins.list                    every made-up image written, a line each:
#                                     "built-in <path>" when the table holds
#                                     it, "beside <path>" when not (none with
#                                     --real-only)
#
# A folder of real images may be given: an image of the table found there by
# its file name (R600_me.bin, ...) is taken instead of the generated one, and
# must have the table's size.
#
# With --real-only (the image for real hardware) nothing is made up: the
# table holds only the images found in the folder, and none without one.
#
# Usage: generate.pl [--real-only] images.list out-dir [real-images-dir]
use strict;
use warnings;
use File::Path qw(make_path);

my $real_only = @ARGV && $ARGV[0] eq "--real-only";
shift @ARGV if $real_only;
my ($list, $out, $real) = @ARGV;
die "usage: generate.pl [--real-only] images.list out-dir [real-images-dir]\n" unless defined $out;
$real = undef if defined $real && $real eq "";

# Version markers of the VCE images: firmware 50.1.2 (BONAIRE's) and 40.2.2
# (TAHITI's, the first generation), feedback version 2.
my %VCE_VERSION = (BONAIRE => "50.1.2", TAHITI => "40.2.2");
my $VCE_STATS_MARKER = "[VZD LIB=VCEFWSTATS, 2]";
my $VCE_MARKER_OFFSET = 256;

# The first generation's VCE image is signed per chip: a 332-byte head
# (little-endian) of a reserved word, the body's length, the count of chip
# entries and eight 40-byte entries {chip id, key select, 16-byte nonce,
# 16-byte signature}, then the body. The ids are those of ARUBA, TAHITI,
# VERDE and PITCAIRN/OLAND.
my $VCE_SIG_HEAD = 332;
my $VCE_SIG_ENTRY = 40;
my $VCE_SIG_SLOTS = 8;
my @VCE_SIGNED_CHIP_IDS = (0x1000017, 0x1000014, 0x1000015, 0x1000016);

# Common header of new-format images (little-endian): total size, header size,
# header major/minor, ip major/minor, microcode version, microcode size,
# microcode offset, reserved.
my $NEW_HEADER_SIZE = 32;
my $NEW_HEADER_MAJOR = 1;
my $NEW_HEADER_MINOR = 0;
my $NEW_UCODE_VERSION = 1;
my @NEW_FORMAT_KINDS = qw(ce me mec mc mc2 pfp rlc sdma smc);
my $NEW_FORMAT_CHIP = "BONAIRE";

# The new-format sets built into the table, and the kinds a set holds: those
# the driver loads for these chips.
my @BUILTIN_NEW_FORMAT_CHIPS = qw(BONAIRE HAWAII);
my @BUILTIN_NEW_FORMAT_KINDS = qw(ce me mec mc pfp rlc sdma smc);
# The CP and MEC headers go on past the common one: feature version, jump
# table offset and size (dwords); the jump table sits where the legacy
# image keeps it.
my $GFX_HEADER_SIZE = 44;
my $JT_DWORDS = 96;
my %JT_DWORD = (ce => 2048, me => 2048, pfp => 2048, mec => 4096);
# The MC header goes on with the I/O-debug table's size and offset (bytes);
# the table of {index, value} pairs lies between header and program.
my $MC_HEADER_SIZE = 40;
my %MC_IO_DEBUG_PAIRS = (BONAIRE => 36, HAWAII => 22);
my $MC_IO_DEBUG_FIRST_INDEX = 0x70;

my $ALIGN = 16;

# The SMC images of families 39 to 50 start with a header at SMC address
# 0x108 (the image loads at 0x100) that tells the driver where the firmware
# keeps its tables, in dwords from 0x108 to 0x130: soft registers, state
# table, a reserved area, CAC table, two unused words, MC register table, two
# unused words, arbiter table, SPLL table. Every area lies past the image and
# inside the SRAM the driver may touch (0x8000 for 39 to 49, 0xC000 for 50).
my $SMC_HEADER_OFFSET = 0x108 - 0x100;
my @SMC_RV770_TYPE = (0x7000, 0x7100, 0, 0, 0, 0, 0x7700, 0, 0, 0, 0);
my @SMC_CAYMAN = (0x8000, 0x8100, 0x9800, 0x9A00, 0, 0, 0x8D00, 0, 0, 0x9900, 0x9F00);
my %SMC_HEADERS = map { $_ => \@SMC_RV770_TYPE } qw(CEDAR REDWOOD JUNIPER CYPRESS BARTS TURKS CAICOS);
$SMC_HEADERS{CAYMAN} = \@SMC_CAYMAN;

# The SMC images of families 52 to 56 load at 0x10000, where their header
# begins; its words at 0x0C to 0x48 name the table areas. The images reach
# past 0x1E000, so every area lies below the image, clear of the jump word
# at 0 and of each other: soft registers (0x200), fan (0x100), DTE (0x100),
# arbiter (0x100), spare (0x100), CAC (1,064 bytes), MC registers (1,348
# bytes), SPLL (2,048 bytes), state table (3,012 bytes). Two placements, so
# that no driver can get by with fixed addresses.
my $SI_SMC_HEADER_OFFSET = 0;
sub si_smc_header {
    my ($base) = @_;
    my @w = (0) x 19;
    my %at = (0x0C => 0x000, 0x14 => 0x200, 0x40 => 0x300, 0x30 => 0x400, 0x48 => 0x500, 0x18 => 0x600,
              0x24 => 0xB00, 0x38 => 0x1200, 0x10 => 0x2000);
    $w[$_ / 4] = $base + $at{$_} for keys %at;
    return \@w;
}
$SMC_HEADERS{$_} = si_smc_header(0x1000) for qw(TAHITI PITCAIRN VERDE);
$SMC_HEADERS{$_} = si_smc_header(0x6000) for qw(OLAND HAINAN);
my %SMC_HEADER_AT = map { $_ => $SI_SMC_HEADER_OFFSET } qw(TAHITI PITCAIRN VERDE OLAND HAINAN);
my @SI_CHIPS = qw(TAHITI PITCAIRN VERDE OLAND HAINAN);
# The new-format SMC header: the common header, then the SRAM start.
my $SI_SMC_START = 0x10000;
my $SI_SMC_NEW_HEADER_SIZE = 36;

# The SMC images of BONAIRE and HAWAII load at 0x20000 and end at 0x3FDEC.
# Their header words at 0x30 to 0x4C name the table areas: soft registers,
# DPM table, fan table, two unused words, MC register table, arbiter table,
# power-management fuse table; the word at 0x6C is one the driver copies into
# its fuse table. From 0x3E000 on the image is the firmware's data, which the
# driver may overwrite: the DPM table at 0x3F000 (where the firmware keeps it
# on every chip: the driver reaches its boot levels at 0x3F768 directly), the
# other areas at one of two placements, so that no driver can get by with
# fixed addresses: soft registers (0x100), fan (0x40), fuse (0xC0), MC
# registers (452 bytes), arbiter timings (576 bytes); and the firmware-flags
# word at 0x3F800, left 0 for the started firmware to raise.
my $CI_SMC_HEADER_OFFSET = 0x30;
my $CI_SMC_START = 0x20000;
my $CI_SMC_DPM_TABLE = 0x3F000;
my $CI_SMC_FLAGS = 0x3F800;
sub ci_smc_header {
    my ($base) = @_;
    return [$base, $CI_SMC_DPM_TABLE, $base + 0x100, 0, 0, $base + 0x200, $base + 0x400, $base + 0x140];
}
$SMC_HEADERS{BONAIRE} = ci_smc_header(0x3E000);
$SMC_HEADERS{HAWAII} = ci_smc_header(0x3E800);
$SMC_HEADER_AT{$_} = $CI_SMC_HEADER_OFFSET for qw(BONAIRE HAWAII);
my @CI_CHIPS = qw(BONAIRE HAWAII);

sub fnv1a {
    my ($s) = @_;
    my $h = 0x811C9DC5;
    for my $c (unpack("C*", $s)) {
        $h ^= $c;
        $h = ($h * 0x01000193) & 0xFFFFFFFF;
    }
    return $h;
}

# size / 4 big-endian words of a xorshift32 stream seeded from `seed_text`.
sub word_stream {
    my ($seed_text, $size) = @_;
    my $x = fnv1a($seed_text) || 1;
    my @w;
    for (1 .. $size / 4) {
        $x ^= ($x << 13) & 0xFFFFFFFF;
        $x ^= $x >> 17;
        $x ^= ($x << 5) & 0xFFFFFFFF;
        push @w, $x;
    }
    return pack("N*", @w);
}

sub write_file {
    my ($path, $bytes) = @_;
    open(my $fh, ">:raw", $path) or die "$path: $!\n";
    print $fh $bytes;
    close($fh) or die "$path: $!\n";
}

sub read_file {
    my ($path) = @_;
    open(my $fh, "<:raw", $path) or die "$path: $!\n";
    local $/;
    my $bytes = <$fh>;
    close($fh);
    return defined $bytes ? $bytes : "";
}

# The real image of that name, or undef when the folder has none.
sub real_image {
    my ($chip, $kind, $size) = @_;
    return undef unless defined $real;
    my $path = "$real/${chip}_${kind}.bin";
    return undef unless -f $path;
    my $image = read_file($path);
    die sprintf("%s: %d bytes, the table wants %d\n", $path, length($image), $size) unless length($image) == $size;
    return $image;
}

sub legacy_image {
    my ($kind, $chip, $size) = @_;
    my $name = "vazodu/${chip}_${kind}.bin";
    my $real_image = real_image($chip, $kind, $size);
    return ($name, $real_image, 1) if defined $real_image;
    my $image = word_stream($name, $size);
    if ($kind eq "vce") {
        my $version = $VCE_VERSION{$chip} or die "$name: no VCE version\n";
        my $markers = "[VZD LIB=VCEFW,$version]" . $VCE_STATS_MARKER;
        my $head = $chip eq "TAHITI" ? $VCE_SIG_HEAD : 0;
        substr($image, $head + $VCE_MARKER_OFFSET, length($markers)) = $markers;
        if ($head) {
            # Key selects, nonces and signatures come from the image's own
            # stream, so only this image's placement passes the check.
            my $sig = pack("V V V", 0, $size - $head, scalar(@VCE_SIGNED_CHIP_IDS));
            my @words = unpack("N*", word_stream("$name signature", $VCE_SIG_SLOTS * $VCE_SIG_ENTRY));
            for my $i (0 .. $#VCE_SIGNED_CHIP_IDS) {
                my @w = @words[$i * 10 .. $i * 10 + 9];
                $sig .= pack("V V", $VCE_SIGNED_CHIP_IDS[$i], $w[0] & 0xFF) . pack("V*", @w[2 .. 9]);
            }
            $sig .= "\0" x ($head - length($sig));
            substr($image, 0, $head) = $sig;
        }
    }
    if ($kind eq "smc" && exists $SMC_HEADERS{$chip}) {
        my $header = pack("N*", @{$SMC_HEADERS{$chip}});
        my $at = exists $SMC_HEADER_AT{$chip} ? $SMC_HEADER_AT{$chip} : $SMC_HEADER_OFFSET;
        substr($image, $at, length($header)) = $header;
    }
    if ($kind eq "smc" && grep { $_ eq $chip } @CI_CHIPS) {
        substr($image, $CI_SMC_FLAGS - $CI_SMC_START, 4) = pack("N", 0);
    }
    die "$name: size\n" unless length($image) == $size;
    return ($name, $image, 0);
}

# The new-format twin of a legacy image: its big-endian program as
# little-endian words behind the kind's header.
sub new_format_twin {
    my ($kind, $chip, $legacy) = @_;
    my $name = "vazodu/" . lc($chip) . "_${kind}.bin";
    my $ucode = pack("V*", unpack("N*", $legacy));
    my $size = length($ucode);
    my ($header_size, $extra, $front) = ($NEW_HEADER_SIZE, "", "");
    if (exists $JT_DWORD{$kind}) {
        $header_size = $GFX_HEADER_SIZE;
        $extra = pack("V V V", 0, $header_size / 4 + $JT_DWORD{$kind}, $JT_DWORDS);
    } elsif ($kind eq "mc") {
        # The sequencer's I/O set-up belongs to the image; a made-up image
        # makes up its own, from its name's stream.
        my @values = unpack("N*", word_stream("$name io-debug", 4 * $MC_IO_DEBUG_PAIRS{$chip}));
        $front = join("", map { pack("V V", $MC_IO_DEBUG_FIRST_INDEX + $_, $values[$_]) } 0 .. $#values);
        $header_size = $MC_HEADER_SIZE;
        $extra = pack("V V", length($front), $header_size);
    }
    my $offset = $header_size + length($front);
    my $header = pack("V V v v v v V V V V", $offset + $size, $header_size, $NEW_HEADER_MAJOR, $NEW_HEADER_MINOR, 0,
                      0, $NEW_UCODE_VERSION, $size, $offset, 0);
    return ($name, $header . $extra . $front . $ucode);
}

# The SI or CI SMC in the new format: the legacy image's bytes after a
# header whose word 8 is the SRAM start.
sub smc_new_format_image {
    my ($chip, $ucode, $start) = @_;
    my $name = "vazodu/" . lc($chip) . "_smc.bin";
    my $size = length($ucode);
    my $total = $SI_SMC_NEW_HEADER_SIZE + $size;
    my $header = pack("V V v v v v V V V V V", $total, $SI_SMC_NEW_HEADER_SIZE, $NEW_HEADER_MAJOR, $NEW_HEADER_MINOR,
                      0, 0, $NEW_UCODE_VERSION, $size, $SI_SMC_NEW_HEADER_SIZE, 0, $start);
    return ($name, $header . $ucode);
}

make_path("$out/vazodu", "$out/new/vazodu", "$out/builtin/vazodu");

open(my $lf, "<", $list) or die "$list: $!\n";
my @entries;
while (my $line = <$lf>) {
    next if $line =~ /^\s*(#|$)/;
    my ($kind, $chip, $size) = split(" ", $line);
    die "$list: bad line: $line" unless defined $size && $size =~ /^\d+$/ && $size % 4 == 0;
    push @entries, [$kind, $chip, $size];
}
close($lf);

my $asm = <<'EOT';
/* Generated by firmware/generate.pl: the built-in firmware images. */
#if defined(_WIN32)
#define SYM(x) _##x
        .section .rdata,"dr"
#else
#define SYM(x) x
        .section .note.GNU-stack,"",@progbits
        .section .rodata,"a"
#endif
        .globl SYM(velmor_firmware_images)
        .balign 16
SYM(velmor_firmware_images):
EOT
my $inc = "/* Generated by firmware/generate.pl: one entry per built-in image. */\n";
my $offset = 0;
my $count = 0;
my %legacy_image;   # by "CHIP kind"
my %real_image;     # "CHIP kind" of the images taken from the real folder
my %smc_new_image;  # the SI and CI SMC variants by chip
my $taken = 0;

sub add_to_table {
    my ($name, $path, $size) = @_;
    my $pad = ($ALIGN - $offset % $ALIGN) % $ALIGN;
    $offset += $pad;
    $asm .= "        .balign $ALIGN\n" if $pad;
    $asm .= "        .incbin \"$path\"\n";
    $inc .= "{\"$name\", velmor_firmware_images + $offset, $size},\n";
    $offset += $size;
    ++$count;
}

# The made-up images written, for the check that none of them is in the
# image for real hardware.
my @stand_ins;

for my $e (@entries) {
    my ($kind, $chip, $size) = @$e;
    if ($real_only) {
        my $image = real_image($chip, $kind, $size);
        next unless defined $image;
        my $name = "vazodu/${chip}_${kind}.bin";
        ++$taken;
        $real_image{"$chip $kind"} = 1;
        write_file("$out/$name", $image);
        add_to_table($name, "$out/$name", $size);
        next;
    }
    my ($name, $image, $is_real) = legacy_image($kind, $chip, $size);
    $taken += $is_real;
    $real_image{"$chip $kind"} = 1 if $is_real;
    $legacy_image{"$chip $kind"} = $image;
    write_file("$out/$name", $image);
    push @stand_ins, "built-in $out/$name" unless $is_real;
    if ($kind eq "smc" && grep { $_ eq $chip } @SI_CHIPS, @CI_CHIPS) {
        my $start = (grep { $_ eq $chip } @CI_CHIPS) ? $CI_SMC_START : $SI_SMC_START;
        my ($new_name, $new_image) = smc_new_format_image($chip, $image, $start);
        write_file("$out/new/$new_name", $new_image);
        push @stand_ins, "beside $out/new/$new_name" unless $is_real;
        $smc_new_image{$chip} = $new_image;
    }
    add_to_table($name, "$out/$name", $size);
}

# The built-in new-format sets, after the legacy images.
for my $chip (@BUILTIN_NEW_FORMAT_CHIPS) {
    my $lower = lc($chip);
    my @real_set = defined $real ? grep { -f "$real/${lower}_$_.bin" } @BUILTIN_NEW_FORMAT_KINDS : ();
    my $from_real = @real_set == @BUILTIN_NEW_FORMAT_KINDS;
    my $real_legacy = grep { $real_image{"$chip $_"} } @BUILTIN_NEW_FORMAT_KINDS, "mc2";
    die "$real: ${chip}'s microcode is real but not its whole new-format set (${lower}_*.bin): add it\n"
        if !$from_real && ($real_legacy || @real_set);
    next if $real_only && !$from_real;
    for my $kind (@BUILTIN_NEW_FORMAT_KINDS) {
        my $name = "vazodu/${lower}_${kind}.bin";
        my $image;
        if ($from_real) {
            $image = read_file("$real/${lower}_${kind}.bin");
            ++$taken;
        } elsif ($kind eq "smc") {
            $image = $smc_new_image{$chip};
        } else {
            my $legacy_one = $legacy_image{"$chip $kind"} or die "no $chip $kind image\n";
            (undef, $image) = new_format_twin($kind, $chip, $legacy_one);
        }
        die "$name: size\n" unless length($image) % 4 == 0;
        write_file("$out/builtin/$name", $image);
        push @stand_ins, "built-in $out/builtin/$name" unless $from_real;
        add_to_table($name, "$out/builtin/$name", length($image));
    }
}
$asm .= "        .balign $ALIGN\n";
print "firmware: $taken of $count images taken from $real\n" if defined $real;
print "firmware: no real image folder, no image built in\n" if $real_only && !defined $real;
write_file("$out/firmware_images.S", $asm);
write_file("$out/builtin_firmware_table.inc", $inc);
# The table's length and the blob's bound, so that offsets into the blob are
# constant expressions for every compiler.
write_file("$out/builtin_firmware_count.inc",
           "/* Generated by firmware/generate.pl. */\n#define VELMOR_BUILTIN_FIRMWARE_COUNT $count\n"
           . "#define VELMOR_BUILTIN_FIRMWARE_BYTES $offset\n");

unless ($real_only) {
    for my $kind (@NEW_FORMAT_KINDS) {
        next if $kind eq "smc";   # the CI SMC variant above
        my $legacy_one = $legacy_image{"$NEW_FORMAT_CHIP $kind"} or die "no $NEW_FORMAT_CHIP $kind image\n";
        my ($name, $image) = new_format_twin($kind, $NEW_FORMAT_CHIP, $legacy_one);
        write_file("$out/new/$name", $image);
        push @stand_ins, "beside $out/new/$name" unless $real_image{"$NEW_FORMAT_CHIP $kind"};
    }
}
write_file("$out/stand-ins.list", join("", map { "$_\n" } @stand_ins));
