/* What bench/startup measures of a command, in one of two ways.
 *
 *   measure time ROUNDS SEED COMMAND [ARG...] [-- COMMAND [ARG...]]...
 *
 * Runs the commands in rounds, each once per round in a fresh random order,
 * so that slow drift of a shared machine touches them all alike, and prints
 * a line "round command-index wall-ns cpu-ns" for every run: the time from
 * just before the spawn to the reaped exit, and the processor time, user
 * and system, that the kernel counted to the child (wait4).
 *
 *   measure probe COMMAND [ARG...]
 *
 * Runs the command once and prints "rss-kib file-kib": its resident memory
 * when it exits, and how much of its executable file is mapped then, read
 * from /proc while ptrace holds the process at its exit. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

enum { MAX_COMMANDS = 16 };

static long long now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static long long ns(struct timeval t)
{
    return (long long)t.tv_sec * 1000000000LL + (long long)t.tv_usec * 1000LL;
}

static int fail(const char* what)
{
    perror(what);
    return 1;
}

static int time_commands(long rounds, char*** commands, int count)
{
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    int order[MAX_COMMANDS];
    for (long round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            order[i] = i;
        }
        for (int i = count - 1; i > 0; --i) { /* Fisher-Yates */
            const int j = rand() % (i + 1);
            const int t = order[i];
            order[i] = order[j];
            order[j] = t;
        }
        for (int i = 0; i < count; ++i) {
            char** command = commands[order[i]];
            pid_t pid;
            int status;
            struct rusage usage;
            const long long start = now_ns();
            if (posix_spawn(&pid, command[0], &quiet, NULL, command, environ) != 0) {
                return fail(command[0]);
            }
            if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
                WEXITSTATUS(status)) {
                fprintf(stderr, "measure: %s failed\n", command[0]);
                return 1;
            }
            const long long wall = now_ns() - start;
            printf("%ld %d %lld %lld\n", round, order[i], wall,
                   ns(usage.ru_utime) + ns(usage.ru_stime));
        }
    }
    return 0;
}

/* Sum of the "Rss:" lines of the mappings of `path` in /proc/PID/smaps. */
static long mapped_kib(pid_t pid, const char* path)
{
    char name[64], line[PATH_MAX + 128];
    snprintf(name, sizeof name, "/proc/%d/smaps", (int)pid);
    FILE* smaps = fopen(name, "r");
    long total = 0, kib;
    unsigned long start, end;
    int mine = 0;
    while (smaps && fgets(line, sizeof line, smaps)) {
        if (sscanf(line, "%lx-%lx ", &start, &end) == 2) {
            /* A mapping's first line, ending in its file's path if it has one. */
            const char* slash = strchr(line, '/');
            line[strcspn(line, "\n")] = '\0';
            mine = slash && strcmp(slash, path) == 0;
        } else if (mine && sscanf(line, "Rss: %ld kB", &kib) == 1) {
            total += kib;
        }
    }
    if (smaps) {
        fclose(smaps);
    }
    return total;
}

static long status_kib(pid_t pid, const char* field)
{
    char name[64], line[256];
    snprintf(name, sizeof name, "/proc/%d/status", (int)pid);
    FILE* status = fopen(name, "r");
    long kib = -1;
    while (status && fgets(line, sizeof line, status)) {
        if (strncmp(line, field, strlen(field)) == 0) {
            sscanf(line + strlen(field), " %ld", &kib);
        }
    }
    if (status) {
        fclose(status);
    }
    return kib;
}

static int probe(char** command)
{
    char path[PATH_MAX];
    if (!realpath(command[0], path)) {
        return fail(command[0]);
    }
    const pid_t pid = fork();
    if (pid == 0) {
        const int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execve(command[0], command, environ);
        _exit(127);
    }
    int status;
    waitpid(pid, &status, 0); /* stopped at the exec */
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitpid(pid, &status, 0); /* stopped at its exit */
    const long rss = status_kib(pid, "VmRSS:");
    const long file = mapped_kib(pid, path);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status)) {
        fprintf(stderr, "measure: %s failed\n", command[0]);
        return 1;
    }
    printf("%ld %ld\n", rss, file);
    return 0;
}

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "probe") == 0) {
        return probe(&argv[2]);
    }
    if (argc < 5 || strcmp(argv[1], "time") != 0) {
        fputs("usage: measure time ROUNDS SEED COMMAND [ARG...] [-- COMMAND [ARG...]]...\n"
              "       measure probe COMMAND [ARG...]\n",
              stderr);
        return 2;
    }
    srand((unsigned)strtoul(argv[3], NULL, 10));
    char** commands[MAX_COMMANDS];
    int count = 0;
    commands[count++] = &argv[4];
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0 && i + 1 < argc && count < MAX_COMMANDS) {
            argv[i] = NULL; /* ends the previous command */
            commands[count++] = &argv[i + 1];
        }
    }
    return time_commands(strtol(argv[2], NULL, 10), commands, count);
}
