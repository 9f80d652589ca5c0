# Loaded into runtests.pl with its -L option: wraps runtests' compare() so that one run of the
# suite gives both counts, strict and forgiven.
#
# Every comparison runtests makes (stdout, stderr, request bytes, proxy and SOCKS bytes, upload,
# output files) first gets the client's own User-Agent value replaced by curl's, in place, so the
# request bytes keep their order. Then:
#   - equal as they are: passes, as in a plain run;
#   - equal once CRLF is read as LF, or once the header lines of every head (the lines after a
#     request or status line, up to the blank line) are sorted: passes here, so runtests goes on
#     with the test's other checks, and the forgiveness is appended to CURL_SUITE_RECORD;
#   - otherwise: fails, with runtests' own diff, and is recorded too.
# A test thus passes strictly when runtests reports it OK and no forgiveness was recorded for it.
use strict;
use warnings;

my $record_file = $ENV{'CURL_SUITE_RECORD'} or die "CURL_SUITE_RECORD is not set\n";
my $client_agent = $ENV{'CURL_SUITE_CLIENT_AGENT'} // '';
my $curl_agent = $ENV{'CURL_SUITE_CURL_AGENT'} // '';

sub curl_suite_record {
    my ($testnum, $subject, $verdict) = @_;
    open(my $fh, '>>', $record_file) or die "cannot append to $record_file: $!\n";
    print $fh "$testnum\t$subject\t$verdict\n";
    close($fh);
}

# Both sides of a part that differs, as runtests' diff shows them ([CR], [LF]), one line each, in
# parts/ beside the record: kept for forgiven parts too, to tell what was forgiven.
sub curl_suite_keep_parts {
    my ($testnum, $subject, $actual, $expected) = @_;
    (my $dir = $record_file) =~ s{[^/]*$}{parts};
    mkdir $dir;
    (my $name = $subject) =~ s/[^A-Za-z0-9.]+/_/g;
    for my $side (['actual', $actual], ['expected', $expected]) {
        open(my $fh, '>:raw', "$dir/$testnum.$name.$side->[0]") or return;
        for my $line (@{$side->[1]}) {
            (my $shown = $line) =~ s/\r/[CR]/g;
            $shown =~ s/\n/[LF]/g;
            print $fh "$shown\n";
        }
        close($fh);
    }
}

sub curl_suite_neutralise {
    my ($part) = @_;
    my @lines = @$part;
    if($client_agent ne '' && $client_agent ne $curl_agent) {
        s/^User-Agent: \Q$client_agent\E(?=\r?\n|\z)/User-Agent: $curl_agent/mg for @lines;
    }
    return \@lines;
}

# A request line or a status line starts a head; its header lines run to the blank line. A body
# without a final newline runs into the next request or status line, so the start may follow it
# on the same line.
my $head_start = qr{(?:HTTP/\d(?:\.\d)? \d{3}(?: .*)?|[A-Z]+ \S+ HTTP/\d(?:\.\d)?)$};

sub curl_suite_canonical {
    my ($part, $sort_headers) = @_;
    my $text = join('', @$part);
    $text =~ s/\r\n/\n/g;
    return $text if !$sort_headers;

    my @out;
    my @fields;  # each one a header line with its folded continuation lines
    my $in_head = 0;
    my $flush = sub { push @out, sort @fields; @fields = (); };
    for my $line (split /(?<=\n)/, $text) {
        (my $bare = $line) =~ s/\n\z//;
        if($in_head) {
            if($bare eq '') {
                $flush->();
                $in_head = 0;
            }
            elsif($bare =~ /^[ \t]/ && @fields) {
                $fields[-1] .= $line;
                next;
            }
            else {
                push @fields, $line;
                next;
            }
        }
        elsif($bare =~ $head_start) {
            push @out, $line;
            $in_head = 1;
            next;
        }
        push @out, $line;
    }
    $flush->();
    return join('', @out);
}

{
    no warnings 'redefine';
    my $strict_compare = \&main::compare;
    *main::compare = sub {
        my ($testnum, $testname, $subject, $actualref, $expectedref) = @_;
        my $actual = curl_suite_neutralise($actualref);
        return 0 if !main::compareparts($actual, $expectedref);
        curl_suite_keep_parts($testnum, $subject, $actual, $expectedref);

        if(curl_suite_canonical($actual, 0) eq curl_suite_canonical($expectedref, 0)) {
            curl_suite_record($testnum, $subject, 'line-endings');
            return 0;
        }
        if(curl_suite_canonical($actual, 1) eq curl_suite_canonical($expectedref, 1)) {
            curl_suite_record($testnum, $subject, 'header-order');
            return 0;
        }
        curl_suite_record($testnum, $subject, 'differs');
        return $strict_compare->($testnum, $testname, $subject, $actual, $expectedref);
    };
}

1;
