#!/usr/bin/perl
# The same job as `ipconv-build -o OUT.mmdb`, done by Debian's Perl MaxMind DB
# writer, for bench/run to compare with: reads the TSV that ipconv-build
# writes (start, end, country, area; the empty location has no data; IPv4
# rows, then IPv6 rows) and
# writes an IPv6 tree with IPv4 aliased, maps {area, country} as data.
#   perl bench/mmdb_writer.pl IN.tsv OUT.mmdb RECORD_SIZE [ALIAS]
# ALIAS 0 leaves the IPv4 aliases out: the writer refuses data of its own
# under an aliased prefix (2001::/32, 2002::/16), which published IPv6
# tables have.
use strict;
use warnings;
use MaxMind::DB::Writer::Tree;

my ($in, $out, $record_size, $alias) = @ARGV;
$alias //= 1;
my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version            => 6,
    record_size           => $record_size,
    database_type         => 'ipconv',
    languages             => [],
    description           => { en => 'IPv4 locations written by the Perl writer' },
    alias_ipv6_to_ipv4    => $alias,
    remove_reserved_networks => 0,
    map_key_type_callback => sub { 'utf8_string' },
);
# A .csv input is the CSV ipconv-build writes (texts that hold a TAB cannot
# go through TSV): quoted fields, quotes doubled, no line breaks in texts.
my $csv = $in =~ /\.csv$/;
sub csv_fields {
    my ($line) = @_;
    my @fields;
    while ($line =~ /\G(?:"((?:[^"]|"")*)"|([^,]*))(,|$)/g) {
        my ($quoted, $plain, $separator) = ($1, $2, $3);
        push @fields, defined $quoted ? ($quoted =~ s/""/"/gr) : $plain;
        last if $separator eq '';
    }
    return @fields;
}
open my $tsv, '<:raw', $in or die "$in: $!";
<$tsv>;    # the header
while (my $line = <$tsv>) {
    $line =~ s/\r?\n\z//;
    my ($start, $end, $country, $area) = $csv ? csv_fields($line) : split /\t/, $line, -1;
    next if $country eq '' && $area eq '';
    utf8::decode($country);
    utf8::decode($area);
    # IPv4 rows go under ::/96, IPv6 rows where they are.
    my ($first, $last) = $start =~ /:/ ? ($start, $end) : ("::$start", "::$end");
    $tree->insert_range($first, $last, { area => $area, country => $country });
}
open my $fh, '>:raw', $out or die "$out: $!";
$tree->write_tree($fh);
close $fh or die "$out: $!";
