// Shared pieces of the screens.
import { html, useState, useEffect, useLayoutEffect, useRef } from './preact.js';
import { frase } from './format.js';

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

// The program's mark, drawn by the page itself (it needs nothing from the program, which may
// have ended).
export function Logo({ size = 28 }) {
  return html`<svg class="logo" width=${size} height=${size} viewBox="0 0 64 64" aria-hidden="true">
    <rect x="2" y="2" width="60" height="60" rx="14" fill="#10151d" />
    <path d="M18 18h28L24 40h22v6H16l22-22H18z" fill="#3ddc97" /></svg>`;
}

// A button for an asynchronous command: shows that it works and stays out of the way meanwhile.
// While busy it keeps the keyboard's focus (it is marked busy and ignores clicks rather than
// being disabled, which would drop the focus to the page). `working`: the command runs though
// this button did not start it (the program says so after a change of screen).
export function ActionButton({ label, busyLabel, run, tone = 'secondary', icon, disabled, title, small, working = false }) {
  const [clicked, setBusy] = useState(false);
  const busy = clicked || working;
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
    disabled=${disabled} aria-disabled=${busy ? 'true' : undefined} aria-busy=${busy ? 'true' : 'false'} title=${title}
    onClick=${click}>
    ${busy ? html`<${Spinner} />` : icon && html`<${Icon} name=${icon} size=${16} />`}
    <span>${busy ? busyLabel || label : label}</span>
  </button>`;
}

// A question that takes the place of its button ("Confirmar" / "Cancelar"): it takes the focus,
// Escape puts it away (unless its action is running), and the focus goes back to the button when
// it was in the question. Gives the refs of the button and the question, stop and the key handler.
export function useQuestion(asking, setAsking, busy) {
  const first = useRef(null);
  const box = useRef(null);
  const giveBack = useRef(false);
  useLayoutEffect(() => {
    if (asking && box.current) {
      const first = box.current.querySelector('button:not([disabled])');
      if (first) first.focus();
    }
    else if (!asking && giveBack.current && first.current) first.current.focus();
    giveBack.current = false;
  }, [asking]);
  const stop = () => {
    giveBack.current = !!box.current && box.current.contains(document.activeElement);
    setAsking(false);
  };
  const onKeyDown = (e) => {
    if (e.key !== 'Escape' || busy) return;
    e.preventDefault();
    e.stopPropagation();
    stop();
  };
  return { first, box, stop, onKeyDown };
}

// A two-step button for what cannot be taken back lightly.
export function ConfirmButton({ label, confirmLabel = 'Confirmar', question, busyLabel, run, icon, disabled, small,
  tone = 'danger' }) {
  const [asking, setAsking] = useState(false);
  const [running, setRunning] = useState(false);
  const q = useQuestion(asking, setAsking, running);
  const size = small ? ' btn-small' : '';
  if (!asking) {
    return html`<button type="button" class=${'btn btn-' + tone + size} ref=${q.first} disabled=${disabled}
      onClick=${() => setAsking(true)}>
      ${icon && html`<${Icon} name=${icon} size=${16} />`}<span>${label}</span></button>`;
  }
  const confirm = async () => {
    setRunning(true);
    try {
      await run();
    } finally {
      setRunning(false);
    }
    q.stop();
  };
  return html`<span class="confirm" role="group" aria-label=${question} ref=${q.box} onKeyDown=${q.onKeyDown}>
    <span class="confirm-q">${question}</span>
    <${ActionButton} label=${confirmLabel} busyLabel=${busyLabel} tone=${tone === 'danger' ? 'danger' : 'primary'}
      small=${small} run=${confirm} />
    <button type="button" class=${'btn btn-ghost' + size} onClick=${q.stop}>Cancelar</button>
  </span>`;
}

// Where a key moves within a radio group of n choices from choice i: the arrows (wrapping round),
// Home and End; -1 for any other key.
export function radioKeyTarget(key, i, n) {
  if (key === 'Home') return 0;
  if (key === 'End') return n - 1;
  const d = key === 'ArrowRight' || key === 'ArrowDown' ? 1 : key === 'ArrowLeft' || key === 'ArrowUp' ? -1 : 0;
  return d ? (i + d + n) % n : -1;
}

// A row of choices of which one is on (role radiogroup): one stop for Tab, the arrow keys move
// within it and choose, as in any radio group.
export function Radios({ label, options, value, onChange, busy, disabled, className = 'segmented' }) {
  const refs = useRef([]);
  const at = Math.max(0, options.findIndex((o) => o.value === value));
  const key = (e, i) => {
    const to = radioKeyTarget(e.key, i, options.length);
    if (to < 0) return;
    e.preventDefault();
    refs.current[to].focus();
    if (!busy && !disabled && options[to].value !== value) onChange(options[to].value);
  };
  return html`<div class=${className} role="radiogroup" aria-label=${label} aria-busy=${busy ? 'true' : undefined}>
    ${options.map((o, i) => html`<button key=${String(o.value)} type="button" role="radio" ref=${(el) => (refs.current[i] = el)}
      aria-checked=${o.value === value ? 'true' : 'false'} class=${o.value === value ? 'sel' : ''} title=${o.title}
      tabindex=${i === at ? 0 : -1} disabled=${disabled} aria-disabled=${busy ? 'true' : undefined}
      onKeyDown=${(e) => key(e, i)} onClick=${() => !busy && o.value !== value && onChange(o.value)}>${o.text}</button>`)}
    ${busy && html`<${Spinner} />`}
  </div>`;
}

export function Switch({ checked, disabled, label, onChange, busy }) {
  return html`<button type="button" role="switch" class=${'switch' + (checked ? ' on' : '') + (busy ? ' busy' : '')}
    aria-checked=${checked ? 'true' : 'false'} aria-label=${label} disabled=${disabled}
    aria-disabled=${busy ? 'true' : undefined} aria-busy=${busy ? 'true' : undefined}
    onClick=${() => !busy && onChange(!checked)}><span class="knob">${busy && html`<${Spinner} />`}</span></button>`;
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

// Notices at the bottom of the window. Each ends on its own (an error a little later than an
// answer), at most three at a time, and they never cover the control just used: over it they
// move to the top of the window. A new screen starts without them.
const LASTS_MS = { ok: 4000, info: 4000, erro: 9000 };
let pushToast = () => {};
let clearToasts = () => {};
// An error is said as a sentence, whatever fragment of the core's it is.
export const toast = (kind, text) => pushToast(kind, kind === 'erro' ? frase(text) : text);
export const clearNotices = () => clearToasts();

const CONTROL = 'button, input, select, textarea, a[href], [tabindex]';
const overlaps = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;

export function Toasts() {
  const [items, setItems] = useState([]);
  const [top, setTop] = useState(false);
  const box = useRef(null);
  const used = useRef(null);
  useEffect(() => {
    let next = 1;
    const timers = new Map();
    const drop = (id) => {
      clearTimeout(timers.get(id));
      timers.delete(id);
      setItems((list) => list.filter((t) => t.id !== id));
    };
    pushToast = (kind, text) => {
      const id = next++;
      setItems((list) => {
        for (const old of list.slice(0, -2)) { clearTimeout(timers.get(old.id)); timers.delete(old.id); }
        return [...list.slice(-2), { id, kind, text }];
      });
      timers.set(id, setTimeout(() => drop(id), LASTS_MS[kind] || LASTS_MS.ok));
    };
    clearToasts = () => {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
      setItems([]);
    };
    // The control the user worked last: by pointer or by keyboard.
    const mark = (e) => {
      const el = e.target instanceof Element ? e.target.closest(CONTROL) : null;
      if (el && !(box.current && box.current.contains(el))) used.current = el;
    };
    document.addEventListener('pointerdown', mark, true);
    document.addEventListener('focusin', mark, true);
    return () => {
      pushToast = () => {};
      clearToasts = () => {};
      for (const t of timers.values()) clearTimeout(t);
      document.removeEventListener('pointerdown', mark, true);
      document.removeEventListener('focusin', mark, true);
    };
  }, []);
  // Bottom unless that covers the control just used, then top.
  const place = () => {
    const el = box.current;
    const ctl = used.current;
    if (!el || !el.firstElementChild || !ctl || !ctl.isConnected) {
      setTop(false);
      return;
    }
    const r = el.getBoundingClientRect();
    const c = ctl.getBoundingClientRect();
    const atBottom = { left: r.left, right: r.right, top: innerHeight - 20 - r.height, bottom: innerHeight - 20 };
    const atTop = { left: r.left, right: r.right, top: 20, bottom: 20 + r.height };
    setTop(overlaps(atBottom, c) && !overlaps(atTop, c));
  };
  useLayoutEffect(place, [items]);
  useEffect(() => {
    if (items.length === 0) return undefined;
    window.addEventListener('scroll', place, true);
    window.addEventListener('resize', place);
    return () => {
      window.removeEventListener('scroll', place, true);
      window.removeEventListener('resize', place);
    };
  }, [items.length > 0]);
  const close = (id) => setItems((list) => list.filter((t) => t.id !== id));
  return html`<div class=${'toasts' + (top ? ' toasts-top' : '')} ref=${box} aria-live="polite">
    ${items.map((t) => html`<div key=${t.id} class=${'toast toast-' + t.kind} role=${t.kind === 'erro' ? 'alert' : 'status'}>
      <${Icon} name=${t.kind === 'erro' ? 'alerta' : 'ok'} />
      <span class="toast-text">${t.text}</span>
      <button type="button" class="toast-close" aria-label="Fechar aviso" onClick=${() => close(t.id)}>
        <${Icon} name="erro" size=${14} /></button>
    </div>`)}
  </div>`;
}

// The part of a screen another screen sent the user to (a card's id): brought into view, marked
// for a moment and given the focus, so the keyboard goes on from there and not from the page's top.
export function showAnchor(id) {
  const el = id && document.getElementById(id);
  if (!el) return;
  el.scrollIntoView({ block: 'start' });
  if (!el.matches(FOCUSABLE) && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus({ preventScroll: true });
  el.classList.add('flash');
  setTimeout(() => el.classList.remove('flash'), 1600);
}

// Keeps the keyboard's place: when the focused control goes away or is disabled by what it did,
// the focus moves to the control that came after it (or before it) in its card, instead of falling
// to the page; a card left with none (a card that took the old one's place counts as it) takes the
// focus itself, so that it never jumps to another part of the page.
const FOCUSABLE = 'button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), ' +
  'a[href], [tabindex]:not([tabindex="-1"])';
const shown = (el) => el.isConnected && !el.disabled && el.getClientRects().length > 0;

// The last control before `el` that can take the focus, within the content area; none when none.
export function controlBefore(el) {
  const area = el.closest('.main') || document.body;
  const all = [...area.querySelectorAll(FOCUSABLE)];
  const before = all.filter((c) => !el.contains(c) && (c.compareDocumentPosition(el) & Node.DOCUMENT_POSITION_FOLLOWING));
  return before.reverse().find(shown) || null;
}

export function useFocusKeeper(root) {
  useEffect(() => {
    const area = root.current;
    if (!area) return undefined;
    let last = null;
    let before = null;
    let after = null;
    // The card the control lies in, and where that card stands (its parent and the elements before it,
    // nearest first).
    let card = null;
    let cardParent = null;
    let cardPrevs = [];
    // A card given the focus for want of a control in it: followed as a control is.
    let kept = null;
    const remember = (e) => {
      if (!area.contains(e.target) || (!e.target.matches(FOCUSABLE) && e.target !== kept)) return;
      last = e.target;
      const all = [...area.querySelectorAll(FOCUSABLE)];
      const i = all.indexOf(last);
      before = i < 0 ? [] : all.slice(0, i).reverse();
      after = i < 0 ? [] : all.slice(i + 1);
      card = last.closest('.card');
      cardParent = card && card.parentElement;
      cardPrevs = [];
      for (let el = card && card.previousElementSibling; el; el = el.previousElementSibling) cardPrevs.push(el);
    };
    // The card, or what now stands in its place.
    const cardNow = () => {
      if (card && card.isConnected) return card;
      if (!cardParent || !cardParent.isConnected || !area.contains(cardParent)) return null;
      const prev = cardPrevs.find((el) => el.parentElement === cardParent);
      const spot = prev ? prev.nextElementSibling : cardParent.firstElementChild;
      return spot && area.contains(spot) ? spot : null;
    };
    const rescue = () => {
      const now = document.activeElement;
      if (!last || (now && now !== document.body) || shown(last)) return;
      const box = cardNow();
      const inBox = (el) => !box || box.contains(el);
      let next = after.filter(inBox).find(shown) || before.filter(inBox).find(shown);
      if (!next && box) {
        next = [...box.querySelectorAll(FOCUSABLE)].find(shown) || box;
        if (next === box && !box.hasAttribute('tabindex')) box.setAttribute('tabindex', '-1');
      }
      kept = next === box ? box : null;
      last = null;
      if (next) next.focus(next === box ? { preventScroll: true } : undefined);
    };
    let pending = 0;
    const later = () => {
      if (!pending) pending = requestAnimationFrame(() => { pending = 0; rescue(); });
    };
    const watch = new MutationObserver(later);
    watch.observe(area, { subtree: true, childList: true, attributes: true, attributeFilter: ['disabled'] });
    area.addEventListener('focusin', remember);
    area.addEventListener('focusout', later);
    return () => {
      watch.disconnect();
      cancelAnimationFrame(pending);
      area.removeEventListener('focusin', remember);
      area.removeEventListener('focusout', later);
    };
  }, []);
}
