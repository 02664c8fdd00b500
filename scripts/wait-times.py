#!/usr/bin/env python3
"""What each wait of a Wine script took, beside its guard, from a timed trace of one run.

The trace comes from running the script with
    PS4='+${EPOCHREALTIME} ${BASHPID} ${FUNCNAME[0]:-main} ${LINENO} '
(docs/build.md, "Tests on a busy machine"). Waits read: loops over `$(seq [1] N)` whose body
sleeps (guard: N times the sleep), `timeout T` and `curl -m T` (guard: T). The slowest call of each
place is listed, highest share of its guard first.
    scripts/wait-times.py SCRIPT TRACE [HOW_MANY]
"""
import re
import sys


def main():
    if len(sys.argv) < 3:
        sys.exit('uso: scripts/wait-times.py SCRIPT TRACE [QUANTOS]')
    src = open(sys.argv[1], encoding='utf-8', errors='replace').read().split('\n')
    events = []  # (time, depth of '+', pid, function, line, command)
    for raw in open(sys.argv[2], encoding='utf-8', errors='replace'):
        m = re.match(r'^(\++)(\d+\.\d+) (\d+) (\S+) (\d+) (.*)$', raw.rstrip('\n'))
        if m:
            events.append((float(m[2]), len(m[1]), int(m[3]), m[4], int(m[5]), m[6]))
    by_pid = {}
    for i, e in enumerate(events):
        by_pid.setdefault(e[2], []).append(i)

    def loop_end(first):  # the line of the loop's `done`
        s = src[first - 1]
        if re.search(r'\bdone\b', s):
            return first
        indent = len(s) - len(s.lstrip())
        for k in range(first, len(src)):
            t = src[k]
            if t.strip().startswith('done') and len(t) - len(t.lstrip()) == indent:
                return k + 1
        return first

    def parent_of(pid):  # the shell that started a command substitution
        i0 = by_pid[pid][0]
        depth = events[i0][1]
        for j in range(i0 - 1, -1, -1):
            if events[j][2] != pid and events[j][1] == depth - 1:
                return events[j][2]
        return None

    rows = []
    for i, (t, _, pid, func, line_no, cmd) in enumerate(events):
        line = src[line_no - 1] if 0 < line_no <= len(src) else ''
        m = re.match(r'seq (?:1 )?(\d+)$', cmd)
        if m and 'for ' in line and '$(seq' in line:
            last_line = loop_end(line_no)
            sleep = re.search(r'sleep ([\d.]+)', '\n'.join(src[line_no - 1:last_line]))
            owner = parent_of(pid)
            if not sleep or owner is None:
                continue
            # The loop ends at its function's first line outside it, or when it returns.
            last, returned, end = t, False, None
            for j in by_pid[owner]:
                if j <= i:
                    continue
                tj, _, _, fj, lj, cj = events[j]
                if fj == func:
                    if not line_no <= lj <= last_line or (lj == line_no and cj.startswith('seq ')):
                        end = last
                        break
                    last, returned = tj, cj.startswith('return')
                elif returned:
                    end = last
                    break
            where = 'laço'
            if func != 'main':  # a waiting function: the line that called it
                calls = [j for j in by_pid[owner] if j < i and events[j][3] != func]
                if calls:
                    where = f'laço de {func}, chamado na linha {events[calls[-1]][4]}'
            rows.append(((end if end is not None else last) - t, int(m[1]) * float(sleep[1]), line_no,
                         f'{where}: {line.strip()}'))
            continue
        m = re.match(r'(?:timeout (\d+)|curl .*-m (\d+)) ', cmd)
        if m:
            after = [j for j in by_pid[pid] if j > i]
            if not after:
                parent = parent_of(pid)
                after = [j for j in by_pid.get(parent, []) if j > i]
            if after:
                rows.append((events[after[0]][0] - t, float(m[1] or m[2]), line_no, cmd))
    slowest = {}
    for row in rows:
        key = (row[2], row[3][:70])
        if key not in slowest or row[0] / row[1] > slowest[key][0] / slowest[key][1]:
            slowest[key] = row
    print(f'{len(rows)} esperas em {len(slowest)} lugares')
    how_many = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    for took, guard, line_no, what in sorted(slowest.values(), key=lambda r: -r[0] / r[1])[:how_many]:
        print(f'{took:7.1f} s de {guard:5.0f} s ({100 * took / guard:4.0f} %)  linha {line_no:4d}  {what[:90]}')


if __name__ == '__main__':
    main()
