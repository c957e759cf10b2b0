/* measure_run: runs a command with its standard output discarded and prints
 * "seconds=S peak_kib=K" for it: the wall time from start to exit, and the
 * peak resident memory of that process alone.
 *
 *   measure_run PROGRAM [ARGUMENT...]
 *
 * The peak that the kernel reports for a child includes what the process
 * held before it started the program, so the fork happens here, in a
 * process far smaller than any program it measures, and not in the Python
 * driver. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: measure_run PROGRAM [ARGUMENT...]\n");
        return 2;
    }
    const double start = now();
    const pid_t pid = fork();
    if (pid < 0) {
        perror("measure_run: fork");
        return 1;
    }
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0)
            dup2(null, 1);
        execv(argv[1], argv + 1);
        perror(argv[1]);
        _exit(127);
    }
    int status;
    struct rusage usage;
    if (wait4(pid, &status, 0, &usage) != pid) {
        perror("measure_run: wait4");
        return 1;
    }
    const double seconds = now() - start;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        fprintf(stderr, "measure_run: %s did not end with status 0\n", argv[1]);
        return 1;
    }
    printf("seconds=%.6f peak_kib=%ld\n", seconds, usage.ru_maxrss);
    return 0;
}
