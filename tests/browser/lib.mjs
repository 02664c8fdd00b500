// Helpers of the browser tests: a fresh simulated machine, the real program on it, and Debian's
// Chromium driven by playwright-core.
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { createRequire } from 'node:module';
import * as nodeTest from 'node:test';

const require = createRequire(import.meta.url);
const { chromium } = require('playwright-core');

export const env = {
  zantor: process.env.ZANTOR_EXE,
  harness: process.env.ZANTOR_HARNESS,
  dev: process.env.ZANTOR_DEV,
  shots: process.env.ZANTOR_SHOTS || path.join(tmpdir(), 'zantor-shots'),
  chromium: process.env.ZANTOR_CHROMIUM || '/usr/bin/chromium',
};

// Hang guards, in seconds (tests/browser/README.md): a case's guard is at least three times its
// time on a machine busy at five times its cores; a case slower than a third of the default says
// its own with { guard: N } on the line that opens it, where CMake reads it. ctest's guard for a
// file is the sum of its cases' and hooks' guards. ZT_GUARD_SCALE (3 under the sanitizers)
// multiplies them all.
export const CASE_GUARD_S = 60;
export const HOOK_GUARD_S = 120;
const guardScale = Number(process.env.ZT_GUARD_SCALE) || 1;
const guardMs = (s) => s * guardScale * 1000;

// node's test(), with the case's hang guard: test(name, [{ guard: seconds, ...node's options }], fn).
export function test(name, options, fn) {
  if (typeof options === 'function') [options, fn] = [{}, options];
  const { guard = CASE_GUARD_S, ...rest } = options;
  return nodeTest.test(name, { ...rest, timeout: guardMs(guard) }, fn);
}

// node's before() and after(), each with a hook's guard.
export const before = (fn) => nodeTest.before(fn, { timeout: guardMs(HOOK_GUARD_S) });
export const after = (fn) => nodeTest.after(fn, { timeout: guardMs(HOOK_GUARD_S) });

export function newMachine(fixture = 'gaming-pc') {
  const dir = mkdtempSync(path.join(tmpdir(), 'zantor-browser-'));
  const machine = path.join(dir, 'machine');
  execFileSync(env.dev, ['machine', 'new', machine, '--from', fixture]);
  return { dir, machine, cleanup: () => rmSync(dir, { recursive: true, force: true }) };
}

// The machine's whole state, as the text of machine.json (a running program keeps its latest
// changes in machine.changes beside it until it folds them in): read by zantor-dev under the
// machine's lock.
export function machineText(machine) {
  return execFileSync(env.dev, ['--machine', machine, 'machine', 'show'], { encoding: 'utf8', maxBuffer: 256 << 20 });
}

export function machineState(machine) {
  return JSON.parse(machineText(machine));
}

// Changes the text of a machine's file (change: text → text, which must differ), as the program
// itself does: under the machine's lock (held by zantor-dev, which first folds every change into
// machine.json) and through a new file moved into place, so a running program never reads a
// half-written file nor writes over the change.
export async function editMachine(machine, change) {
  const holder = spawn(env.dev, ['--machine', machine, 'machine', 'hold'], { stdio: ['pipe', 'pipe', 'inherit'] });
  try {
    await new Promise((resolve, reject) => {
      holder.once('error', reject);
      holder.once('exit', (code) => reject(new Error(`zantor-dev machine hold terminou (código ${code})`)));
      createInterface({ input: holder.stdout }).once('line', resolve);
    });
    const file = path.join(machine, 'machine.json');
    const before = readFileSync(file, 'utf8');
    const after = change(before);
    if (after === before) throw new Error('a máquina não mudou');
    writeFileSync(file + '.teste', after);
    renameSync(file + '.teste', file);
  } finally {
    holder.stdin.end('\n');
    await new Promise((resolve) => (holder.exitCode !== null ? resolve() : holder.once('exit', resolve)));
  }
}

// The same on the parsed document: f changes the state object in place.
export function editMachineState(machine, f) {
  return editMachine(machine, (t) => {
    const s = JSON.parse(t);
    f(s);
    return JSON.stringify(s, null, 2);
  });
}

// The program's commands at a page's address ("http://127.0.0.1:<port>/#t=<token>"), as the page
// calls them: ipc(name, args) resolves with the answer, or throws the error's text.
export function ipcAt(address) {
  const origin = new URL(address).origin;
  const secret = new URL(address).hash.slice('#t='.length);
  return async (name, args = {}) => {
    const r = await fetch(origin + '/ipc/' + name, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: 'Bearer ' + secret },
      body: JSON.stringify(args),
    });
    const body = await r.json();
    if (!r.ok) throw new Error(String(body));
    return body;
  };
}

export function dev(machine, ...args) {
  return execFileSync(env.dev, ['--machine', machine, ...args], { encoding: 'utf8' });
}

// Starts a program that prints "Zantor: <address>" as its first line; resolves with the address.
export function startProgram(exe, machine, args = []) {
  const child = spawn(exe, args, {
    env: { ...process.env, ZANTOR_MACHINE: machine, ZANTOR_BROWSER: 'none' },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const lines = createInterface({ input: child.stdout });
  const first = new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('o programa não mostrou o endereço em 30 s')), 30000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`o programa terminou antes (código ${code})`)));
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  return {
    child,
    firstLine: first,
    exited,
    // Asks for the orderly end and waits for it.
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return exited;
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
      const r = await exited;
      clearTimeout(timer);
      return r;
    },
  };
}

export async function launchBrowser(dir) {
  const profile = path.join(dir, 'chromium-profile');
  mkdirSync(profile, { recursive: true });
  return chromium.launchPersistentContext(profile, {
    executablePath: env.chromium,
    headless: true,
    viewport: { width: 1200, height: 800 },
    locale: 'pt-BR',
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// Chromium itself, for tests that open windows of several sizes (one context each).
export function launchChromium() {
  return chromium.launch({
    executablePath: env.chromium,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
}

// A window of its own of that size ({viewport, deviceScaleFactor}) in the browser for fn(page),
// closed after it; the page's errors are printed.
export async function withWindow(browser, size, fn) {
  const context = await browser.newContext({ viewport: size.viewport, deviceScaleFactor: size.deviceScaleFactor,
    locale: 'pt-BR' });
  const page = await context.newPage();
  page.on('pageerror', (e) => console.error('erro na página:', e.message));
  try {
    await fn(page);
  } finally {
    await context.close();
  }
}

// What spills past the right edge of the content area (or of its own box) at the window's size;
// run in the page.
export function spills() {
  const main = document.querySelector('.main');
  const edge = main.getBoundingClientRect().left + main.clientWidth;
  const scrolls = (el) => {
    for (let p = el; p && p !== main; p = p.parentElement) {
      const o = getComputedStyle(p).overflowX;
      if (p !== el && (o === 'auto' || o === 'scroll' || o === 'hidden')) return true;
    }
    return false;
  };
  const out = [];
  for (const el of main.querySelectorAll('*')) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || scrolls(el)) continue;
    const own = getComputedStyle(el).overflowX === 'visible' && el.scrollWidth > el.clientWidth + 1 && el.clientWidth > 0;
    if (r.right > edge + 1 || own) out.push(`${el.tagName.toLowerCase()}.${el.className}: ${el.textContent.trim().slice(0, 50)}`);
  }
  if (document.documentElement.scrollWidth > innerWidth) out.push('a página rola na horizontal');
  if (main.scrollWidth > main.clientWidth + 1) out.push('a área da tela rola na horizontal');
  return out;
}

export async function screenshot(page, name) {
  mkdirSync(env.shots, { recursive: true });
  await page.screenshot({ path: path.join(env.shots, name + '.png') });
}

// A fixed piece of page work, timed in the page: build 3,000 list rows, lay them out, drop them.
// It is the yardstick for the page's own tasks on this machine as loaded right now, so a test
// compares a task's length with it instead of with a number of milliseconds. The middle of five
// runs, in ms (never under 1).
export async function pageYardstick(page) {
  const runs = await page.evaluate(() => {
    const out = [];
    for (let run = 0; run < 5; run++) {
      const t0 = performance.now();
      const list = document.createElement('ul');
      list.style.cssText = 'position:absolute;left:-10000px;top:0;width:600px';
      for (let i = 0; i < 3000; i++) {
        const li = document.createElement('li');
        li.className = 'change-line';
        li.textContent = `prioridade do processador: Normal → Abaixo do normal em ${i} processos`;
        list.appendChild(li);
      }
      document.body.appendChild(list);
      void list.getBoundingClientRect().height;
      for (const li of list.children) void li.offsetTop;
      list.remove();
      out.push(performance.now() - t0);
    }
    return out;
  });
  runs.sort((a, b) => a - b);
  return Math.max(1, runs[2]);
}

// The processor time of each of the page's main-thread tasks while work() runs, in ms, from
// Chromium's own trace. On a busy machine a task's wall time also holds the time it waited for a
// processor, which the page cannot help; its thread time is the page's own work. Resolves with
// {value: what work() gave, tasks}.
export async function pageTaskTimes(page, work) {
  const cdp = await page.context().newCDPSession(page);
  const events = [];
  cdp.on('Tracing.dataCollected', (e) => {
    for (const ev of e.value) {
      if (ev.ph === 'M' ? ev.name === 'thread_name' : ev.ph === 'X' && ev.name === 'ThreadControllerImpl::RunTask') events.push(ev);
    }
  });
  await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['toplevel'] }, transferMode: 'ReportEvents' });
  let value;
  try {
    value = await work();
  } finally {
    const complete = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve));
    await cdp.send('Tracing.end');
    await complete;
    await cdp.detach();
  }
  const main = new Set(events.filter((e) => e.ph === 'M' && e.args && e.args.name === 'CrRendererMain')
    .map((e) => `${e.pid}:${e.tid}`));
  const tasks = events.filter((e) => e.ph === 'X' && main.has(`${e.pid}:${e.tid}`) && Number.isFinite(e.tdur))
    .map((e) => e.tdur / 1000);
  if (tasks.length === 0) throw new Error('o rastro do Chromium não trouxe o tempo de processador das tarefas da página');
  return { value, tasks };
}

// The yardstick in processor time: one run's share of the five, in ms (never under 1).
export async function pageYardstickCpu(page) {
  const { tasks } = await pageTaskTimes(page, () => pageYardstick(page));
  return Math.max(1, Math.max(...tasks) / 5);
}
