#!/usr/bin/env perl
# Prints the User-Agent value that a curl-like client (the path given) sends by default, read
# from one request it makes to a listener on loopback.
use strict;
use warnings;
use IO::Socket::INET;

my $client = shift or die "usage: $0 CLIENT\n";
my $listener = IO::Socket::INET->new(
    LocalAddr => '127.0.0.1', LocalPort => 0, Listen => 1, ReuseAddr => 1)
    or die "cannot listen on loopback: $!\n";
my $port = $listener->sockport;

my $pid = fork() // die "fork: $!\n";
if($pid == 0) {
    close($listener);
    exec($client, '-s', '--max-time', '20', "http://127.0.0.1:$port/") or exit(127);
}

my $agent = '';
local $SIG{ALRM} = sub { kill('TERM', $pid); die "no request from $client within 20 s\n" };
alarm(20);
if(my $peer = $listener->accept()) {
    my $head = '';
    while($head !~ /\r\n\r\n/ && sysread($peer, $head, 4096, length $head)) {}
    ($agent) = $head =~ /^User-Agent: ([^\r\n]*)/mi;
    # 204 carries no body, so the client prints nothing.
    print $peer "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n";
    close($peer);
}
alarm(0);
waitpid($pid, 0);
die "$client sent no User-Agent\n" if !defined $agent || $agent eq '';
print "$agent\n";
