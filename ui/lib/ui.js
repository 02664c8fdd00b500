// Shared pieces of the screens.
import { html, useState, useEffect, useRef } from './preact.js';

const ICONS = {
  otimizador: 'M13 2 4 14h7l-1 8 9-12h-7z',
  diagnostico: 'M4 4h16v12H4zM8 20h8M12 16v4',
  monitor: 'M3 12h4l3-7 4 14 3-7h4',
  ferramentas: 'M14.7 6.3a4 4 0 0 0-5.4 5.4L3 18l3 3 6.3-6.3a4 4 0 0 0 5.4-5.4l-2.6 2.6-2.4-.6-.6-2.4z',
  restaurar: 'M3 12a9 9 0 1 0 3-6.7M3 4v5h5',
  atualizar: 'M21 12a9 9 0 1 1-3-6.7M21 4v5h-5',
  prova: 'M4 20V10M10 20V4M16 20v-7M22 20H2',
  configuracoes: 'M12 8a4 4 0 1 0 0 8 4 4 0 0 0 0-8zM12 2v3M12 19v3M4.2 4.2l2.1 2.1M17.7 17.7l2.1 2.1M2 12h3M19 12h3M4.2 19.8l2.1-2.1M17.7 6.3l2.1-2.1',
  alerta: 'M12 3 2 21h20zM12 10v5M12 18v.5',
  info: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zM12 11v6M12 7v.5',
  ok: 'M5 12l5 5L20 7',
  erro: 'M6 6l12 12M18 6 6 18',
  escudo: 'M12 2 4 5v6c0 5 3.5 9 8 11 4.5-2 8-6 8-11V5z',
  relogio: 'M12 2a10 10 0 1 0 0 20 10 10 0 0 0 0-20zM12 6v6l4 2',
  lixeira: 'M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13',
  desfazer: 'M9 14 4 9l5-5M4 9h11a5 5 0 0 1 0 10h-3',
  arquivo: 'M14 2H6v20h12V6zM14 2v4h4',
  play: 'M7 4v16l13-8z',
  stop: 'M6 6h12v12H6z',
  mais: 'M9 6l6 6-6 6',
  menos: 'M6 9l6 6 6-6',
};

export function Icon({ name, size = 18 }) {
  return html`<svg class="icon" width=${size} height=${size} viewBox="0 0 24 24" aria-hidden="true"
    fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">
    <path d=${ICONS[name] || ICONS.info} /></svg>`;
}

export const Spinner = () => html`<span class="spinner" aria-hidden="true"></span>`;

export function Badge({ tone = 'muted', children, title }) {
  return html`<span class=${'badge badge-' + tone} title=${title}>${children}</span>`;
}

export function Card({ title, subtitle, actions, children, id, className = '' }) {
  return html`<section class=${'card ' + className} id=${id} aria-label=${title}>
    ${(title || actions) && html`<header class="card-head">
      <div><h2>${title}</h2>${subtitle && html`<p class="card-sub">${subtitle}</p>`}</div>
      ${actions && html`<div class="card-actions">${actions}</div>`}
    </header>`}
    ${children}
  </section>`;
}

// A button for an asynchronous command: shows that it works and stays out of the way meanwhile.
export function ActionButton({ label, busyLabel, run, tone = 'secondary', icon, disabled, title, small }) {
  const [busy, setBusy] = useState(false);
  const mounted = useRef(true);
  useEffect(() => () => { mounted.current = false; }, []);
  const click = async () => {
    if (busy) return;
    setBusy(true);
    try {
      await run();
    } finally {
      if (mounted.current) setBusy(false);
    }
  };
  return html`<button type="button" class=${'btn btn-' + tone + (small ? ' btn-small' : '')}
    disabled=${disabled || busy} aria-busy=${busy ? 'true' : 'false'} title=${title} onClick=${click}>
    ${busy ? html`<${Spinner} />` : icon && html`<${Icon} name=${icon} size=${16} />`}
    <span>${busy ? busyLabel || label : label}</span>
  </button>`;
}

// A two-step button for what cannot be taken back lightly.
export function ConfirmButton({ label, confirmLabel = 'Confirmar', question, busyLabel, run, icon, disabled }) {
  const [asking, setAsking] = useState(false);
  if (!asking) {
    return html`<button type="button" class="btn btn-danger" disabled=${disabled} onClick=${() => setAsking(true)}>
      ${icon && html`<${Icon} name=${icon} size=${16} />`}<span>${label}</span></button>`;
  }
  return html`<span class="confirm" role="group" aria-label=${question}>
    <span class="confirm-q">${question}</span>
    <${ActionButton} label=${confirmLabel} busyLabel=${busyLabel} tone="danger"
      run=${async () => { await run(); setAsking(false); }} />
    <button type="button" class="btn btn-ghost" onClick=${() => setAsking(false)}>Cancelar</button>
  </span>`;
}

export function Switch({ checked, disabled, label, onChange, busy }) {
  return html`<button type="button" role="switch" class=${'switch' + (checked ? ' on' : '') + (busy ? ' busy' : '')}
    aria-checked=${checked ? 'true' : 'false'} aria-label=${label} disabled=${disabled || busy}
    onClick=${() => onChange(!checked)}><span class="knob">${busy && html`<${Spinner} />`}</span></button>`;
}

export function Banner({ tone = 'info', title, children, actions }) {
  return html`<div class=${'banner banner-' + tone} role=${tone === 'erro' || tone === 'warn' ? 'alert' : 'status'}>
    <${Icon} name=${tone === 'ok' ? 'ok' : tone === 'info' ? 'info' : 'alerta'} size=${20} />
    <div class="banner-body">${title && html`<strong>${title}</strong>`}${children}</div>
    ${actions && html`<div class="banner-actions">${actions}</div>`}
  </div>`;
}

export function Empty({ icon = 'info', children }) {
  return html`<div class="empty"><${Icon} name=${icon} size=${22} /><p>${children}</p></div>`;
}

// Notices at the bottom of the window: answers fade, errors stay until closed.
let pushToast = () => {};
export const toast = (kind, text) => pushToast(kind, text);

export function Toasts() {
  const [items, setItems] = useState([]);
  useEffect(() => {
    let next = 1;
    pushToast = (kind, text) => {
      const id = next++;
      setItems((list) => [...list.slice(-2), { id, kind, text }]);
      if (kind !== 'erro') setTimeout(() => setItems((list) => list.filter((t) => t.id !== id)), 3500);
    };
    return () => { pushToast = () => {}; };
  }, []);
  const close = (id) => setItems((list) => list.filter((t) => t.id !== id));
  return html`<div class="toasts" aria-live="polite">
    ${items.map((t) => html`<div key=${t.id} class=${'toast toast-' + t.kind} role=${t.kind === 'erro' ? 'alert' : 'status'}>
      <${Icon} name=${t.kind === 'erro' ? 'alerta' : 'ok'} />
      <span class="toast-text">${t.text}</span>
      <button type="button" class="toast-close" aria-label="Fechar aviso" onClick=${() => close(t.id)}>
        <${Icon} name="erro" size=${14} /></button>
    </div>`)}
  </div>`;
}
