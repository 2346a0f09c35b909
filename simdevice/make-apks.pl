#!/usr/bin/perl
# make-apks.pl PROFILE_PACKAGES STATE_PACKAGES OUT_DIR
#
# Writes an APK for every package of the phone at the path `pm list
# packages -f` prints (and, for an updated system app, at its factory path
# too), so that `unzip -p APK AndroidManifest.xml` and `... resources.arsc`
# give what they give on a phone: a zip (entries stored, as aapt stores
# resources.arsc) holding Android's binary XML manifest and its resource
# table, in the layouts of ResourceTypes.h. Only what a label needs is
# there: <manifest package>, <application android:label> and a "string"
# type holding the label, in a German configuration first and the default
# one after it (a reader must prefer the default wherever it stands).
#
# The label comes from the profile's LABEL column; FLAGS words choose its form:
#   (none)         android:label="@string/app_name", the usual form
#   label-literal  android:label="TEXT" written in the manifest
#   no-label       <application> without android:label
#   no-table       a resource label, but the APK holds no resources.arsc
#   big-table      a resource label behind 4.5 MB of other strings in the
#                  table's string pool: past any sensible read bound
# The "android" package's resources are package 0x01 (framework-res), every
# other one's 0x7f.
use strict;
use warnings;
use Encode qw(encode decode);
use File::Path qw(make_path);
use File::Basename qw(dirname);
use Compress::Zlib qw(crc32);

die "usage: make-apks.pl PROFILE_PACKAGES STATE_PACKAGES OUT_DIR\n" unless @ARGV == 3;
my ($profile_packages, $state_packages, $out) = @ARGV;

my (%label, %flags);
open(my $pf, '<', $profile_packages) or die "$profile_packages: $!\n";
while (my $line = <$pf>) {
    chomp $line;
    next if $line =~ /^\s*#/ || $line !~ /\|/;
    my @f = split /\|/, $line, -1;
    next if @f < 3;
    $label{$f[1]} = $f[2];
    $flags{$f[1]} = { map { $_ => 1 } split /,/, ($f[8] // '') };
}
close $pf;

# ---------------------------------------------------------------- chunks
sub chunk {    # TYPE, HEADER_REST, BODY
    my ($type, $header, $body) = @_;
    return pack('vvV', $type, 8 + length($header), 8 + length($header) + length($body)) . $header . $body;
}

sub pad4 { my $s = shift; $s .= "\0" x ((4 - length($s) % 4) % 4); return $s; }

sub len8 {    # a UTF-8 pool length: one byte, or two with the high bit set
    my $n = shift;
    return $n > 0x7f ? pack('CC', 0x80 | ($n >> 8), $n & 0xff) : pack('C', $n);
}

sub string_pool {    # UTF8, STRINGS...
    my ($utf8, @strings) = @_;
    my ($offsets, $data) = ('', '');
    for my $s (@strings) {
        $offsets .= pack('V', length $data);
        my $units = encode('UTF-16LE', $s);
        if ($utf8) {
            my $bytes = encode('UTF-8', $s);
            $data .= len8(length($units) / 2) . len8(length $bytes) . $bytes . "\0";
        } else {
            $data .= pack('v', length($units) / 2) . $units . "\0\0";
        }
    }
    $data = pad4($data);
    my $header = pack('VVVVV', scalar @strings, 0, $utf8 ? 0x100 : 0, 28 + length $offsets, 0);
    return chunk(0x0001, $header, $offsets . $data);
}

my $NONE = 0xffffffff;

# ---------------------------------------------------------------- manifest
sub manifest {    # PACKAGE, FORM, LABEL, RESOURCE_ID
    my ($package, $form, $text, $id) = @_;
    # Attribute names first: the resource map gives their ids by position.
    my @s = ('label', 'name', 'android', 'http://schemas.android.com/apk/res/android',
             'manifest', 'package', 'application', $package);
    push @s, $text if $form eq 'literal';
    my %i; @i{@s} = (0 .. $#s);
    my $node = pack('VV', 1, $NONE);    # line number, comment
    my $attr = sub {                     # NS, NAME, RAW, TYPE, DATA
        my ($ns, $name, $raw, $type, $data) = @_;
        return pack('VVVvCCV', $ns, $name, $raw, 8, 0, $type, $data);
    };
    my $start = sub {                    # NAME, ATTRIBUTES...
        my ($name, @attrs) = @_;
        return chunk(0x0102, $node, pack('VVvvvvvv', $NONE, $name, 20, 20, scalar @attrs, 0, 0, 0) . join('', @attrs));
    };
    my $end = sub { chunk(0x0103, $node, pack('VV', $NONE, $_[0])) };
    my $ns = $i{'http://schemas.android.com/apk/res/android'};

    my $body = string_pool(0, @s);
    $body .= chunk(0x0180, '', pack('VV', 0x01010001, 0x01010003));
    $body .= chunk(0x0100, $node, pack('VV', $i{android}, $ns));
    $body .= $start->($i{manifest}, $attr->($NONE, $i{package}, $i{$package}, 0x03, $i{$package}));
    my @app;
    push @app, $attr->($ns, $i{label}, $i{$text}, 0x03, $i{$text}) if $form eq 'literal';
    push @app, $attr->($ns, $i{label}, $NONE, 0x01, $id) if $form eq 'reference';
    $body .= $start->($i{application}, @app);
    $body .= $end->($i{application});
    $body .= $end->($i{manifest});
    $body .= chunk(0x0101, $node, pack('VV', $i{android}, $ns));
    return chunk(0x0003, '', $body);
}

# ---------------------------------------------------------------- table
sub type_chunk {    # TYPE_ID, LANGUAGE, VALUE_INDEX
    my ($type_id, $language, $value) = @_;
    # ResTable_config: 64 bytes, the language in bytes 8-9.
    my $config = pack('V', 64) . "\0" x 60;
    substr($config, 8, 2) = $language if $language;
    my $offsets = pack('V', 0);
    my $entry = pack('vvV', 8, 0, 0) . pack('vCCV', 8, 0, 0x03, $value);
    my $header = pack('CCvVV', $type_id, 0, 0, 1, 20 + length($config) + length($offsets)) . $config;
    return chunk(0x0201, $header, $offsets . $entry);
}

sub table {    # PACKAGE_ID, LABEL, BIG
    my ($package_id, $text, $big) = @_;
    my @values = $big ? (('x' x 1000) x 4600) : ();
    push @values, "$text (de)", $text;
    my $types = string_pool(1, 'mipmap', 'string');
    my $keys = string_pool(1, 'app_name', 'ic_launcher');
    my $body = $types . $keys;
    # The launcher icon's mipmap type, then the string type: type id 2.
    $body .= chunk(0x0202, pack('CCvV', 1, 0, 0, 1), pack('V', 0));
    $body .= chunk(0x0202, pack('CCvV', 2, 0, 0, 1), pack('V', 0));
    $body .= type_chunk(2, 'de', $#values - 1);
    $body .= type_chunk(2, '', $#values);
    my $name = encode('UTF-16LE', 'com.example');
    $name .= "\0" x (256 - length $name);
    my $header = pack('V', $package_id) . $name . pack('VVVVV', 288, 2, 288 + length $types, 2, 0);
    my $package = chunk(0x0200, $header, $body);
    return chunk(0x0002, pack('V', 1), string_pool(1, @values) . $package);
}

# ---------------------------------------------------------------- zip
sub zip {    # [NAME, DATA]...
    my ($local, $central) = ('', '');
    my $count = 0;
    # 2009-01-01 00:00, as build tools stamp entries for reproducible builds.
    my ($time, $date) = (0, (29 << 9) | (1 << 5) | 1);
    for my $e (@_) {
        my ($name, $data) = @$e;
        my $crc = crc32($data);
        my $offset = length $local;
        $local .= pack('VvvvvvVVVvv', 0x04034b50, 10, 0, 0, $time, $date, $crc, length $data, length $data, length $name, 0)
            . $name . $data;
        $central .= pack('VvvvvvvVVVvvvvvVV', 0x02014b50, 20, 10, 0, 0, $time, $date, $crc, length $data, length $data,
                         length $name, 0, 0, 0, 0, 0, $offset) . $name;
        $count++;
    }
    return $local . $central . pack('VvvvvVVv', 0x06054b50, 0, 0, $count, $count, length $central, length $local, 0);
}

# ---------------------------------------------------------------- packages
open(my $sf, '<', $state_packages) or die "$state_packages: $!\n";
while (my $line = <$sf>) {
    chomp $line;
    my @f = split /\|/, $line, -1;
    next if @f < 13;
    my ($name, $code, $factory) = ($f[1], $f[8], $f[12]);
    my $text = decode('UTF-8', $label{$name} // $f[2]);
    my $fl = $flags{$name} // {};
    my $package_id = $name eq 'android' ? 0x01 : 0x7f;
    my $form = $fl->{'no-label'} ? 'none' : $fl->{'label-literal'} ? 'literal' : 'reference';
    my @entries = (['AndroidManifest.xml', manifest($name, $form, $text, ($package_id << 24) | 0x020000)]);
    push @entries, ['resources.arsc', table($package_id, $text, $fl->{'big-table'})] unless $fl->{'no-table'};
    push @entries, ['classes.dex', "dex\n035\0"] unless $name eq 'android';
    my $apk = zip(@entries);
    for my $path (grep { $_ ne '' } $code, $factory) {
        make_path(dirname("$out$path"));
        open(my $o, '>:raw', "$out$path") or die "$out$path: $!\n";
        print $o $apk;
        close $o;
    }
}
close $sf;
