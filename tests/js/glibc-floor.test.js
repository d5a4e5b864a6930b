'use strict';
// scripts/glibc-floor on probe libraries built here: a lowered library keeps this glibc's
// behaviour (pthread_kill on a thread that has exited, not yet joined, answers 0 since glibc
// 2.34, where the old version answers ESRCH), names wherever glibc has them stay glibc's, no
// version need above the floor is left, and a name of unknown behaviour stops the run.
const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const repo = path.join(__dirname, '..', '..');
const shim = path.join(repo, 'build', 'lib', 'libvornic-glibc-shim.so');
const floorScript = path.join(repo, 'scripts', 'glibc-floor');

const probe = `
#define _GNU_SOURCE
#include <dirent.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>

static void *quit(void *arg) { return arg; }

static int threads(void) {
  int count = 0;
  DIR *tasks = opendir("/proc/self/task");
  for (struct dirent *entry; tasks && (entry = readdir(tasks));) count += entry->d_name[0] != '.';
  if (tasks) closedir(tasks);
  return count;
}

/* pthread_kill(thread, 0) once the thread has exited (it is not joined); -1 if it never exits. */
int probe_kill_exited(void) {
  pthread_t thread;
  if (pthread_create(&thread, 0, quit, 0) != 0) return -1;
  struct timespec pause = {0, 1000000};
  for (int i = 0; i < 30000 && threads() > 1; ++i) nanosleep(&pause, 0);
  return threads() > 1 ? -1 : pthread_kill(thread, 0);
}

int probe_stat(const char *path) {
  struct stat info;
  return stat(path, &info);
}
`;
const main = `
#include <stdio.h>
int probe_kill_exited(void);
int probe_stat(const char *path);
int main(void) { printf("%d %d\\n", probe_kill_exited(), probe_stat("/")); return 0; }
`;

let dir;
test.before(() => {
  assert.ok(fs.existsSync(shim), `${shim} is missing; run 'make build'`);
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vornic-glibc-floor-'));
  fs.writeFileSync(path.join(dir, 'probe.c'), probe);
  fs.writeFileSync(path.join(dir, 'main.c'), main);
  fs.copyFileSync(shim, path.join(dir, path.basename(shim)));
});
test.after(() => fs.rmSync(dir, { recursive: true, force: true }));

const build = (name) => {
  execFileSync('cc', ['-O1', '-shared', '-fPIC', '-pthread', '-Wl,-rpath,$ORIGIN', '-o', path.join(dir, name), path.join(dir, 'probe.c')]);
  execFileSync('cc', ['-o', path.join(dir, `main-${name}`), path.join(dir, 'main.c'), path.join(dir, name), `-Wl,-rpath,${dir}`]);
  return path.join(dir, name);
};
const run = (name, env = {}) => {
  const ran = spawnSync(path.join(dir, `main-${name}`), { encoding: 'utf8', env: { ...process.env, ...env } });
  assert.equal(ran.status, 0, ran.stderr);
  return ran;
};

test('a lowered library keeps pthread_kill\'s and stat\'s behaviour, and glibc\'s own definitions', () => {
  const library = build('libprobe.so');
  assert.equal(run('libprobe.so').stdout, '0 0\n', 'as linked, on this glibc');
  const lowered = spawnSync(floorScript, ['--floor', '2.28', '--shim', shim, library], { encoding: 'utf8' });
  assert.equal(lowered.status, 0, lowered.stderr);
  assert.match(lowered.stdout, /wrapped: pthread_kill/);
  assert.equal(run('libprobe.so').stdout, '0 0\n', 'lowered: the exited thread still takes the signal');

  // No version need above the floor is left, not even a weak one (an old loader warns of those).
  const needs = execFileSync('readelf', ['-V', '-W', library], { encoding: 'utf8' });
  const newest = Math.max(...[...needs.matchAll(/Name: GLIBC_2\.([0-9]+)/g)].map((m) => Number(m[1])));
  assert.ok(newest <= 28, needs);
  // The shim comes after libc: stat stays glibc's wherever glibc has it.
  const needed = execFileSync('patchelf', ['--print-needed', library], { encoding: 'utf8' }).split('\n');
  assert.ok(needed.indexOf('libc.so.6') < needed.indexOf(path.basename(shim)), needed.join(' '));
  const log = path.join(dir, 'bindings');
  run('libprobe.so', { LD_DEBUG: 'bindings', LD_DEBUG_OUTPUT: log, LD_BIND_NOW: '1' });
  const lines = fs
    .readdirSync(dir)
    .filter((f) => f.startsWith('bindings.'))
    .flatMap((f) => fs.readFileSync(path.join(dir, f), 'utf8').split('\n'))
    .filter((l) => l.includes('binding file') && l.includes('libprobe.so'));
  const boundTo = (symbol) => lines.find((l) => l.includes(`symbol \`${symbol}'`))?.replace(/.* to (\S+) .*/, '$1');
  assert.match(boundTo('stat') ?? '', /libc\.so\.6$/);
  assert.match(boundTo('Pthread_kill') ?? '', /libvornic-glibc-shim\.so$/);
});

test('a name newer than the floor whose older behaviour is not known stops the run', () => {
  fs.writeFileSync(path.join(dir, 'probe.c'), `${probe}\nint pidfd_open(int, unsigned);\nint probe_pidfd(void) { return pidfd_open(1, 0); }\n`);
  const library = build('libunknown.so');
  const before = fs.readFileSync(library);
  const lowered = spawnSync(floorScript, ['--floor', '2.28', '--shim', shim, library], { encoding: 'utf8' });
  assert.notEqual(lowered.status, 0);
  assert.match(lowered.stderr, /imports pidfd_open@GLIBC_2\.36.*not known/);
  assert.ok(fs.readFileSync(library).equals(before), 'the file is left as it was');
});
