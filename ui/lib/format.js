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

// A JSON value in one short line.
export function value(v) {
  if (v === null || v === undefined) return '—';
  if (typeof v === 'string') return v;
  if (typeof v === 'boolean') return v ? 'sim' : 'não';
  if (typeof v === 'number') return String(v);
  const s = JSON.stringify(v);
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
