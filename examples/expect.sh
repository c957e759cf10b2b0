# What the example checks share, sourced by each: expect NAME WANTED GOT
# reports a mismatch and marks the check failed in status.
status=0

expect() {
    if [ "$2" != "$3" ]; then
        printf 'FAIL %s\n  expected: %s\n  got:      %s\n' "$1" "$2" "$3"
        status=1
    fi
}
