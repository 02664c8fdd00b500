// Texts for the screen. Everything from the core is shown as text, never as markup.

const dateTime = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'medium' });
const time = new Intl.DateTimeFormat('pt-BR', { timeStyle: 'medium' });
const number1 = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 });

export const unixDateTime = (s) => (Number.isFinite(s) ? dateTime.format(new Date(s * 1000)) : '—');

// An ISO date and time ("2026-03-05T07:08:09Z") in local time; the text itself when unreadable.
export function isoDateTime(ts) {
  const d = new Date(ts);
  return Number.isNaN(d.getTime()) ? ts || '—' : dateTime.format(d);
}

// Journal stamps are UTC ISO texts; shown in local time, the day only when not today.
export function journalTime(ts) {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return ts || '';
  const today = new Date();
  return d.toDateString() === today.toDateString() ? time.format(d) : dateTime.format(d);
}

export const percent = (v) => (Number.isFinite(v) ? number1.format(v) + '%' : '—');

// A JSON value in one short line: objects as "chave: valor" pairs, lists in brackets.
export function value(v) {
  const one = (x) => {
    if (x === null || x === undefined) return '—';
    if (typeof x === 'string') return x;
    if (typeof x === 'boolean') return x ? 'sim' : 'não';
    if (typeof x === 'number') return String(x);
    if (Array.isArray(x)) return '[' + x.map(one).join(', ') + ']';
    return Object.entries(x).map(([k, y]) => `${k}: ${typeof y === 'object' && y !== null ? JSON.stringify(y) : one(y)}`).join(', ');
  };
  const s = one(v);
  return s.length > 160 ? s.slice(0, 157) + '…' : s;
}

export const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export const GROUPS = {
  process: 'Processos',
  power: 'Energia',
  service: 'Serviços',
  cleanup: 'Limpeza',
};

export const STATUS = {
  enabled: { text: 'Em vigor', tone: 'ok' },
  disabled: { text: 'Desligado', tone: 'muted' },
  skipped: { text: 'Ignorado', tone: 'warn' },
};

export const mebibytes = (bytes) => (Number.isFinite(bytes) ? number1.format(bytes / 1048576) + ' MB' : '—');

// The state of a system-setting item in words (the view gives it as the action's JSON state);
// any other state as value().
export function stateText(actionId, s) {
  if (s === null || s === undefined || typeof s !== 'object' || Array.isArray(s)) return value(s);
  const isCount = (n) => Number.isInteger(n) && n >= 0;
  switch (actionId) {
    case 'A-PWR-PLAN':
      return (s.name || s.guid || '—') + (s.kept ? ' (mantido: já é igual ou melhor)' : '');
    case 'A-GAME-MODE':
      if (!isCount(s.value)) return 'ligado (padrão do Windows)';
      return s.value === 0 ? 'desligado' : 'ligado';
    case 'A-PWR-LATENCY': {
      const usb = !isCount(s.usb) ? 'USB: sem ajuste' : s.usb === 0 ? 'USB sem suspensão' : 'USB com suspensão';
      const aspm = ['PCIe sem economia', 'PCIe com economia moderada', 'PCIe com economia máxima'][s.aspm] || 'PCIe: sem ajuste';
      return `${usb}, ${aspm}`;
    }
    case 'A-MOUSE-ACCEL-OFF': {
      const m = Array.isArray(s.mouse) ? s.mouse : null;
      if (!m || m.length !== 3) return value(s);
      return m.every((x) => x === 0) ? 'aceleração desligada (1:1)' : `aceleração ligada (${m.join(', ')})`;
    }
    case 'A-GAMEDVR-OFF': {
      const entries = Object.values(s).filter((e) => e && e.key === true);
      if (entries.length === 0) return 'sem as chaves do Game Bar';
      return entries.every((e) => e.value === 0) ? 'gravação desligada' : 'gravação ligada';
    }
    case 'A-PWR-PARK-RESTORE':
      return isCount(s.cpMinCores) ? `núcleos mínimos em ${s.cpMinCores}%` : value(s);
    case 'A-TEMP-QUARANTINE':
      if (isCount(s.willMoveFiles)) {
        return `move ${plural(s.willMoveFiles, 'arquivo', 'arquivos')} (${mebibytes(s.willMoveBytes)}) com mais de ` +
          plural(s.olderThanDays, 'dia', 'dias');
      }
      return isCount(s.alreadyQuarantined) ? `${plural(s.alreadyQuarantined, 'arquivo', 'arquivos')} em quarentena` : value(s);
    default:
      return value(s);
  }
}
