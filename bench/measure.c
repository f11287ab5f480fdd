/* measure time ROUNDS SEED COMMAND [ARG...] [-- COMMAND [ARG...]]...: "round index wall-ns cpu-ns"
 * for each run, the commands in a fresh random order each round so that slow drift of a shared
 * machine touches them all alike. measure probe COMMAND [ARG...]: "rss-kib file-kib", its resident
 * memory and how much of its executable file is mapped, read while ptrace holds it at its exit. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <limits.h>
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

/* 0 once the command has exited 0; else 1, saying so. */
static int reaped(const char* command, int error, pid_t pid, struct rusage* usage)
{
    int status;
    if (!error && wait4(pid, &status, 0, usage) == pid && status == 0) {
        return 0;
    }
    fprintf(stderr, "measure: %s: %s\n", command, error ? strerror(error) : "failed");
    return 1;
}

static int probe(char** command)
{
    char path[PATH_MAX], line[PATH_MAX + 128];
    if (!realpath(command[0], path)) {
        perror(command[0]);
        return 1;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(open("/dev/null", O_WRONLY), 1);
        ptrace(PTRACE_TRACEME, 0, NULL, NULL);
        execve(command[0], command, environ);
        _exit(127);
    }
    waitpid(pid, NULL, 0); /* stopped at the exec */
    ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)PTRACE_O_TRACEEXIT);
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    waitpid(pid, NULL, 0); /* stopped at its exit */
    snprintf(line, sizeof line, "/proc/%d/smaps", (int)pid);
    FILE* smaps = fopen(line, "r");
    long rss = 0, file = 0, kib;
    unsigned long start, end;
    for (int mine = 0; smaps && fgets(line, sizeof line, smaps);) {
        if (sscanf(line, "%lx-%lx ", &start, &end) == 2) {
            /* A mapping's first line, ending in its file's path if it has one. */
            line[strcspn(line, "\n")] = '\0';
            mine = strchr(line, '/') && strcmp(strchr(line, '/'), path) == 0;
        } else if (sscanf(line, "Rss: %ld kB", &kib) == 1) {
            rss += kib;
            file += mine ? kib : 0;
        }
    }
    ptrace(PTRACE_CONT, pid, NULL, NULL);
    if (!smaps || reaped(command[0], 0, pid, NULL)) {
        return 1;
    }
    printf("%ld %ld\n", rss, file);
    fclose(smaps);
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
    char** commands[argc];
    int order[argc], count = 1;
    commands[0] = &argv[4];
    for (int i = 4; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0 && i + 1 < argc) {
            argv[i] = NULL; /* ends the previous command */
            commands[count++] = &argv[i + 1];
        }
    }
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    for (long round = 0, rounds = strtol(argv[2], NULL, 10); round < rounds; ++round) {
        for (int i = 0; i < count; ++i) { /* Fisher-Yates, inside out */
            const int j = rand() % (i + 1);
            order[i] = order[j];
            order[j] = i;
        }
        for (int i = 0; i < count; ++i) {
            char** command = commands[order[i]];
            pid_t pid = 0;
            struct rusage usage;
            struct timespec start, end;
            clock_gettime(CLOCK_MONOTONIC, &start);
            const int error = posix_spawn(&pid, command[0], &quiet, NULL, command, environ);
            if (reaped(command[0], error, pid, &usage)) {
                return 1;
            }
            clock_gettime(CLOCK_MONOTONIC, &end);
            printf("%ld %d %lld %lld\n", round, order[i],
                   (end.tv_sec - start.tv_sec) * 1000000000LL + end.tv_nsec - start.tv_nsec,
                   (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000000LL +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1000LL);
        }
    }
    return 0;
}
