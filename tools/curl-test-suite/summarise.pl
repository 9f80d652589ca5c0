#!/usr/bin/env perl
# Reads one run's notes in RESULTS/NAME (runtests.log, compare-record, hangs, stderr/, seconds)
# and prints its counts; writes tests.tsv (one line per test: outcome, cause, detail), diffs/N
# (runtests' report on each failing test) and groups.md (the failures grouped by cause).
#
#   summarise.pl RESULTS NAME
#
# Causes, the first that applies: a hang (the wrapper stopped the client); an option the client
# does not know (from its stderr), or one it refused; else the first check runtests failed:
# request bytes (protocol, proxy, socks, upload), output (stdout, data, stderr, output files),
# the exit code, or another check.
use strict;
use warnings;

my ($results, $name) = @ARGV;
die "usage: $0 RESULTS NAME\n" if !defined $name;
my $out = "$results/$name";

sub read_lines {
    my ($file) = @_;
    return () if !-e $file;
    open(my $fh, '<:raw', $file) or die "cannot read $file: $!\n";
    my @lines = <$fh>;
    close($fh);
    chomp @lines;
    return @lines;
}

my @selection = read_lines("$results/selection");
my ($seconds) = read_lines("$out/seconds");
my %hang = map { $_ => 1 } read_lines("$out/hangs");

# What each test's comparisons came to, apart from plain equality.
my (%forgiven, %differs);
for (read_lines("$out/compare-record")) {
    my ($number, $subject, $verdict) = split /\t/;
    if($verdict eq 'differs') {
        push @{$differs{$number}}, $subject;
    }
    else {
        push @{$forgiven{$number}}, "$subject: $verdict";
    }
}

# runtests.log: per test its header line, then OK, a SKIPPED line, or failure reports.
my (%ran, %ok, %skipped, %report, %first_failure, %exit_detail, %skip_reason_count);
my $current;
for my $line (read_lines("$out/runtests.log")) {
    if($line =~ /^test (\d+) SKIPPED: (.*)$/) {
        $skipped{$1 + 0} = $2;
        $current = undef;
        next;
    }
    if($line =~ /^test (\d+)\.\.\.\[/) {
        $current = $1 + 0;
        $ran{$current} = 1;
        $report{$current} = "$line\n";
        next;
    }
    # runtests names only the first three tests skipped for one reason; its closing lines give
    # each reason's count and first numbers.
    if($line =~ /^TESTINFO: "(.*)" (\d+) times? \(([^)]*)\)/) {
        my ($why, $times, $list) = ($1, $2, $3);
        $list =~ s/\s*and \d+ more$//;
        $skip_reason_count{$why} = $times;
        for my $number ($list =~ /(\d+)/g) {
            $skipped{$number + 0} //= $why;
        }
    }
    if($line =~ /^TEST(?:DONE|FAIL|INFO):/) {
        $current = undef;
        next;
    }
    next if !defined $current;
    $current = undef, next if $line =~ /^== Contents of files in the log/;
    $report{$current} .= "$line\n";
    if($line =~ /\bOK \(\d+\s+out of/) {
        $ok{$current} = 1;
    }
    elsif($line =~ /^ \d+: (.+) FAILED/) {
        $first_failure{$current} //= $1;
    }
    elsif($line =~ /^\S+ returned (\S+), when expecting (\S+)/) {
        $exit_detail{$current} = "exit $1, expected $2";
    }
    elsif($line =~ /^ (exit|postcheck|valgrind) FAILED/) {
        $first_failure{$current} //= $1;
    }
}

my %request_subject = map { $_ => 1 } qw(protocol proxy socks upload);
my (@rows, %groups);
for my $number (map { $_ + 0 } @selection) {
    my ($outcome, $cause, $detail) = ('', '', '');
    if($skipped{$number}) {
        ($outcome, $detail) = ('skipped', $skipped{$number});
    }
    elsif(!$ran{$number}) {
        ($outcome, $detail) = ('skipped', 'reason not listed by runtests');
    }
    elsif($ok{$number}) {
        if($forgiven{$number}) {
            ($outcome, $detail) = ('forgiven', join('; ', @{$forgiven{$number}}));
        }
        else {
            $outcome = 'pass';
        }
    }
    else {
        $outcome = 'fail';
        my @stderr = read_lines("$out/stderr/$number");
        my ($unknown) = map { /^\S+: option (\S+): is unknown$/ ? $1 : () } @stderr;
        ($unknown) = map { /: warning: '(\S+)' is unknown$/ ? "$1 (in -K)" : () } @stderr
            if !defined $unknown;
        my ($refused) = map { /^\S+: (option \S+: .*|.* cannot be used together|.*conflict|.*is not supported)$/ ? $1 : () } @stderr;
        my $failed = $first_failure{$number} // 'unknown';
        if($hang{$number}) {
            ($cause, $detail) = ('hang', '');
        }
        elsif(defined $unknown) {
            ($cause, $detail) = ('unknown option', $unknown);
        }
        elsif(defined $refused) {
            ($cause, $detail) = ('refused', $refused);
        }
        elsif($request_subject{$failed}) {
            ($cause, $detail) = ('request bytes', $failed);
        }
        elsif($failed =~ /^(stdout|stderr|data|output)/) {
            ($cause, $detail) = ('output', $failed);
        }
        elsif($failed eq 'exit') {
            ($cause, $detail) = ('exit code', $exit_detail{$number} // '');
        }
        else {
            ($cause, $detail) = ('other', $failed);
        }
        push @{$groups{$cause}{$detail}}, $number;
        mkdir "$out/diffs";
        open(my $fh, '>:raw', "$out/diffs/$number") or die "cannot write $out/diffs/$number: $!\n";
        print $fh $report{$number} // '';
        close($fh);
    }
    push @rows, [$number, $outcome, $cause, $detail];
    push @{$groups{"forgiven"}{$detail}}, $number if $outcome eq 'forgiven';
}

open(my $tsv, '>', "$out/tests.tsv") or die "cannot write $out/tests.tsv: $!\n";
print $tsv "test\toutcome\tcause\tdetail\n";
print $tsv join("\t", @$_), "\n" for @rows;
close($tsv);

my %count;
$count{$_->[1]}++ for @rows;
my $run = @rows - ($count{'skipped'} // 0) - ($count{'not run'} // 0);
my $strict = $count{'pass'} // 0;
my $lenient = $strict + ($count{'forgiven'} // 0);
my $percent = sub { $run ? sprintf('%.1f %%', 100 * $_[0] / $run) : '-' };

my $summary = sprintf(
    "selected %d, run %d (skipped %d%s)\nstrict:   %d passed, %d failed (%s)\nforgiven: %d passed, %d failed (%s)\ntime: %s s\n",
    scalar @rows, $run, $count{'skipped'} // 0,
    $count{'not run'} ? ", not run $count{'not run'}" : '',
    $strict, $run - $strict, $percent->($strict),
    $lenient, $run - $lenient, $percent->($lenient), $seconds // '?');
print $summary;

open(my $md, '>', "$out/groups.md") or die "cannot write $out/groups.md: $!\n";
print $md "# $name\n\n```\n$summary```\n";
for my $cause ('unknown option', 'refused', 'output', 'request bytes', 'hang', 'exit code',
    'other', 'forgiven') {
    my $details = $groups{$cause} or next;
    my $total = 0;
    $total += @$_ for values %$details;
    my $title = $cause eq 'forgiven' ? 'passed only when forgiven' : $cause;
    print $md "\n## $title: $total\n\n";
    for my $detail (sort { @{$details->{$b}} <=> @{$details->{$a}} || $a cmp $b } keys %$details) {
        my @numbers = @{$details->{$detail}};
        printf $md "- %s (%d): %s\n", $detail eq '' ? '-' : "`$detail`", scalar @numbers,
            join(' ', @numbers);
    }
}
my @skips = grep { $_->[1] eq 'skipped' } @rows;
if(@skips) {
    print $md "\n## skipped by runtests: " . @skips . "\n\n";
    my %why;
    push @{$why{$_->[3]}}, $_->[0] for @skips;
    printf $md "- %s (%d): %s\n", $_, scalar @{$why{$_}}, join(' ', @{$why{$_}}) for sort keys %why;
    print $md "\nruntests' own count per reason: ",
        join('; ', map { "$_: $skip_reason_count{$_}" } sort keys %skip_reason_count), "\n";
}
close($md);
