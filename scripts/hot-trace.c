/* hot-trace [-s] LIST PROGRAM [ARG...]: runs PROGRAM under ptrace and writes
   to the file LIST the functions of its .text that it executed, one line
   each, in the order they first ran: the symbol names at that address
   (aliases after the first, separated by blanks). PROGRAM keeps this
   process's standard streams. The status is PROGRAM's.

   By default a breakpoint sits on the first instruction of every function
   and is lifted at its first hit: one stop per function, fast enough for a
   test, but blind to code entered other than at its start, and to the
   children PROGRAM starts. With -s every instruction is stepped, the
   children's too up to their exec (exact; some seconds for a pass on a
   virtual machine, where one step costs tens of microseconds).

   Used by hot-order.sh to find the code a pass runs, so the link can put it
   first. PROGRAM must be a statically linked, non-PIE ELF64 file: the
   addresses in its symbol table are the addresses it runs at. */
#define _GNU_SOURCE
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

struct function {
  uint64_t start;
  uint64_t end;
  const char* names[8];
  int name_count;
  int seen;     /* order of first execution, 1-based; 0: never ran */
  int original; /* the byte under the breakpoint, or -1 for none */
};

static struct function* functions;
static size_t function_count;

static int by_start(const void* a, const void* b) {
  const struct function* x = a;
  const struct function* y = b;
  if (x->start != y->start)
    return (x->start > y->start) - (x->start < y->start);
  return strcmp(x->names[0], y->names[0]);
}

static int by_seen(const void* a, const void* b) {
  const struct function* x = a;
  const struct function* y = b;
  return (x->seen > y->seen) - (x->seen < y->seen);
}

static void die(const char* what) {
  fprintf(stderr, "hot-trace: %s: %s\n", what, strerror(errno));
  exit(1);
}

/* Reads the function symbols of PATH that lie in its .text section: one entry
   per address, aliases folded together. */
static void load_functions(const char* path, uint64_t* text_start, uint64_t* text_end) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    die(path);
  struct stat status;
  if (fstat(fd, &status) != 0)
    die(path);
  const unsigned char* image = mmap(NULL, (size_t)status.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
  if (image == MAP_FAILED)
    die(path);
  close(fd);
  const Elf64_Ehdr* header = (const Elf64_Ehdr*)image;
  if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
      header->e_type != ET_EXEC) {
    fprintf(stderr, "hot-trace: %s: not a non-PIE ELF64 executable\n", path);
    exit(1);
  }
  const Elf64_Shdr* sections = (const Elf64_Shdr*)(image + header->e_shoff);
  const char* section_names = (const char*)(image + sections[header->e_shstrndx].sh_offset);
  size_t text_index = 0;
  const Elf64_Shdr* symtab = NULL;
  for (size_t i = 0; i < header->e_shnum; ++i) {
    if (strcmp(section_names + sections[i].sh_name, ".text") == 0)
      text_index = i;
    if (sections[i].sh_type == SHT_SYMTAB)
      symtab = &sections[i];
  }
  if (text_index == 0 || symtab == NULL) {
    fprintf(stderr, "hot-trace: %s: no .text or no symbol table (stripped?)\n", path);
    exit(1);
  }
  *text_start = sections[text_index].sh_addr;
  *text_end = *text_start + sections[text_index].sh_size;
  const Elf64_Sym* symbols = (const Elf64_Sym*)(image + symtab->sh_offset);
  const size_t symbol_count = symtab->sh_size / sizeof *symbols;
  const char* names = (const char*)(image + sections[symtab->sh_link].sh_offset);

  functions = calloc(symbol_count, sizeof *functions);
  if (functions == NULL)
    die("calloc");
  for (size_t i = 0; i < symbol_count; ++i) {
    const int type = ELF64_ST_TYPE(symbols[i].st_info);
    if ((type != STT_FUNC && type != STT_GNU_IFUNC) || symbols[i].st_shndx != text_index)
      continue;
    if (names[symbols[i].st_name] == '\0')
      continue;
    struct function* f = &functions[function_count++];
    f->start = symbols[i].st_value;
    f->end = symbols[i].st_value + symbols[i].st_size;
    f->names[0] = names + symbols[i].st_name;
    f->name_count = 1;
    f->original = -1;
  }
  qsort(functions, function_count, sizeof *functions, by_start);
  /* Fold aliases (same start) into the first entry, sorted by name. */
  size_t kept = 0;
  for (size_t i = 0; i < function_count; ++i) {
    if (kept > 0 && functions[kept - 1].start == functions[i].start) {
      struct function* f = &functions[kept - 1];
      if (functions[i].end > f->end)
        f->end = functions[i].end;
      if (f->name_count < 8)
        f->names[f->name_count++] = functions[i].names[0];
      continue;
    }
    functions[kept++] = functions[i];
  }
  function_count = kept;
}

/* The function holding ADDRESS: the last one that starts at or before it. */
static struct function* find(uint64_t address) {
  size_t low = 0;
  size_t high = function_count;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (functions[middle].start <= address) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low == 0 ? NULL : &functions[low - 1];
}

static long peek(pid_t pid, uint64_t address) {
  errno = 0;
  const long word = ptrace(PTRACE_PEEKTEXT, pid, (void*)address, NULL);
  if (errno != 0)
    die("PTRACE_PEEKTEXT");
  return word;
}

static void poke_byte(pid_t pid, uint64_t address, unsigned char byte) {
  const long word = (long)(((unsigned long)peek(pid, address) & ~0xFFUL) | byte);
  if (ptrace(PTRACE_POKETEXT, pid, (void*)address, (void*)word) != 0)
    die("PTRACE_POKETEXT");
}

static void set_breakpoints(pid_t pid) {
  for (size_t i = 0; i < function_count; ++i) {
    functions[i].original = (int)(peek(pid, functions[i].start) & 0xFF);
    poke_byte(pid, functions[i].start, 0xCC);
  }
}

/* A stop with the instruction pointer just past one of our breakpoints:
   marks the function seen, lifts the breakpoint and steps back onto it. */
static int hit_breakpoint(pid_t pid, int* order) {
  struct user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, NULL, &regs) != 0)
    die("PTRACE_GETREGS");
  struct function* f = find(regs.rip - 1);
  if (f == NULL || f->start != regs.rip - 1 || f->original < 0)
    return 0;
  poke_byte(pid, f->start, (unsigned char)f->original);
  f->original = -1;
  if (f->seen == 0)
    f->seen = ++*order;
  regs.rip = f->start;
  if (ptrace(PTRACE_SETREGS, pid, NULL, &regs) != 0)
    die("PTRACE_SETREGS");
  return 1;
}

int main(int argc, char** argv) {
  int step = 0;
  if (argc > 1 && strcmp(argv[1], "-s") == 0) {
    step = 1;
    ++argv;
    --argc;
  }
  if (argc < 3) {
    fputs("usage: hot-trace [-s] LIST PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  FILE* list = fopen(argv[1], "we");
  if (list == NULL)
    die(argv[1]);
  uint64_t text_start = 0;
  uint64_t text_end = 0;
  load_functions(argv[2], &text_start, &text_end);

  const pid_t pid = fork();
  if (pid < 0)
    die("fork");
  if (pid == 0) {
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0)
      _exit(127);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status))
    die("waiting for exec");
  /* Stepping follows the children too, up to their exec: a child of
     posix_spawn shares the program's memory and runs its code until then.
     Breakpoints stay in the program alone: a child would die on one. */
  long options = PTRACE_O_EXITKILL;
  if (step) {
    options |= PTRACE_O_TRACECLONE | PTRACE_O_TRACEFORK | PTRACE_O_TRACEVFORK | PTRACE_O_TRACEEXEC;
  }
  ptrace(PTRACE_SETOPTIONS, pid, NULL, (void*)options);
  if (!step)
    set_breakpoints(pid);

  int order = 0;
  unsigned long long steps = 0;
  struct function* last = NULL;
  const enum __ptrace_request resume = step ? PTRACE_SINGLESTEP : PTRACE_CONT;
  pid_t who = pid;
  int stopped = 1; /* `who` waits to be resumed */
  long signal_to_pass = 0;
  for (;;) {
    if (stopped && ptrace(resume, who, NULL, (void*)signal_to_pass) != 0)
      die("resuming the program");
    stopped = 1;
    signal_to_pass = 0;
    who = waitpid(-1, &status, __WALL);
    if (who < 0)
      die("waitpid");
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (who == pid)
        break;
      stopped = 0; /* a child that ended before its exec */
      continue;
    }
    const int stop_signal = WSTOPSIG(status);
    const int event = status >> 16;
    if (event == PTRACE_EVENT_EXEC && who != pid) {
      ptrace(PTRACE_DETACH, who, NULL, NULL); /* the child is a tool now */
      stopped = 0;
      continue;
    }
    if (event != 0 || (stop_signal == SIGSTOP && who != pid))
      continue; /* a new child, or its first stop: resume it */
    if (stop_signal != SIGTRAP) {
      signal_to_pass = stop_signal;
      continue;
    }
    ++steps;
    if (!step) {
      if (!hit_breakpoint(who, &order))
        signal_to_pass = SIGTRAP;
      continue;
    }
    struct user_regs_struct regs;
    if (ptrace(PTRACE_GETREGS, who, NULL, &regs) != 0)
      die("PTRACE_GETREGS");
    const uint64_t ip = regs.rip;
    if (ip < text_start || ip >= text_end)
      continue;
    if (last != NULL && ip >= last->start && ip < last->end)
      continue;
    struct function* f = find(ip);
    if (f == NULL)
      continue;
    last = f;
    if (f->seen == 0)
      f->seen = ++order;
  }

  qsort(functions, function_count, sizeof *functions, by_seen);
  for (size_t i = 0; i < function_count; ++i) {
    if (functions[i].seen == 0)
      continue;
    for (int n = 0; n < functions[i].name_count; ++n) {
      fprintf(list, n == 0 ? "%s" : " %s", functions[i].names[n]);
    }
    fputc('\n', list);
  }
  if (fclose(list) != 0)
    die(argv[1]);
  fprintf(stderr, "hot-trace: %llu %s, %d functions\n", steps, step ? "instructions" : "stops",
          order);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
