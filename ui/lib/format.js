// Texts for the screen. Everything from the core is shown as text, never as markup.

const dateTime = new Intl.DateTimeFormat('pt-BR', { dateStyle: 'short', timeStyle: 'medium' });
const time = new Intl.DateTimeFormat('pt-BR', { timeStyle: 'medium' });
const number1 = new Intl.NumberFormat('pt-BR', { maximumFractionDigits: 1 });

export const unixDateTime = (s) => (Number.isFinite(s) ? dateTime.format(new Date(s * 1000)) : '—');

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
