#!/usr/bin/perl
# The driver image for real hardware carries none of the generated stand-in
# images: 64 bytes from the middle of each must not occur in it. The same
# chunks of the images the simulated machine's table holds must occur in its
# firmware library, so that the search is known to find an embedded image.
#
# Usage: pe32_stand_ins.pl velmor.dll stand-ins.list libvelmor_firmware.a
use strict;
use warnings;

my ($dll, $list, $library) = @ARGV;
die "usage: pe32_stand_ins.pl velmor.dll stand-ins.list firmware-library\n" unless defined $library;
unless (-f $dll) {
    print "no PE image at $dll (build the pe32 preset)\n";
    exit 77;
}

sub slurp {
    my ($path) = @_;
    open(my $fh, "<:raw", $path) or die "$path: $!\n";
    local $/;
    my $bytes = <$fh>;
    return defined $bytes ? $bytes : "";
}

my $CHUNK = 64;
my $image = slurp($dll);
my $sim = slurp($library);
my ($checked, $found, $missed) = (0, 0, 0);
for my $line (split /\n/, slurp($list)) {
    my ($where, $path) = split(" ", $line, 2);
    my $bytes = slurp($path);
    next if length($bytes) < $CHUNK;
    my $at = (length($bytes) / 2 - $CHUNK / 2) & ~3;
    my $chunk = substr($bytes, $at, $CHUNK);
    ++$checked;
    if (index($image, $chunk) >= 0) {
        print "$dll holds bytes $at.." . ($at + $CHUNK - 1) . " of the stand-in $path\n";
        ++$found;
    }
    if ($where eq "built-in" && index($sim, $chunk) < 0) {
        print "the search misses $path in $library\n";
        ++$missed;
    }
}
if (!$checked) {
    print "no stand-in image listed in $list\n";
    exit 77;
}
print "$checked stand-in images, $found in $dll\n";
exit($found || $missed ? 1 : 0);
