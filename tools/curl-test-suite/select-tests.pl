#!/usr/bin/env perl
# Prints the numbers of the tests in curl's tests/data (the folder given) that run the curl tool
# (no <tool>, so no lib* or unit test program) against HTTP, HTTPS, HTTP-proxy and SOCKS4/5 test
# servers only. runtests.pl itself skips the ones that curl's build or tests/data/DISABLED rule
# out, for both tools alike.
use strict;
use warnings;

my $data = shift or die "usage: $0 CURL_SOURCE/tests/data\n";
my %allowed = map { $_ => 1 } qw(http https http-proxy socks4 socks5);

opendir(my $dir, $data) or die "cannot read $data: $!\n";
my @numbers = sort { $a <=> $b } map { /^test(\d+)$/ ? $1 : () } readdir($dir);
closedir($dir);

for my $number (@numbers) {
    open(my $fh, '<:raw', "$data/test$number") or die "cannot read $data/test$number: $!\n";
    my $text = do { local $/; <$fh> };
    close($fh);
    my ($client) = $text =~ m{<client>(.*?)</client>}s or next;
    next if $client =~ m{<tool>\s*\S};
    my ($servers) = $client =~ m{<server>(.*?)</server>}s or next;
    # Each line names a server, sometimes followed by its arguments (a certificate).
    my @names = map { (split ' ')[0] // () } split /\n/, $servers;
    next if !@names || grep { !$allowed{$_} } @names;
    print "$number\n";
}
