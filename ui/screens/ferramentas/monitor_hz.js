// "Taxa de atualização": monitors running below the best rate they offer, raised with one click and
// put back with another (also after the program was closed and opened again).
import { html, useEffect, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Banner, Card, Empty } from '../../lib/ui.js';

export function MonitorHz({ id }) {
  const [pendente, setPendente] = useState(false);
  const [res, setRes] = useState(null);  // {ok, titulo, linhas | texto}

  const verPendente = async () => {
    try {
      setPendente(await invoke('monitor_hz_pendente'));
    } catch (e) {
      setPendente(false);
    }
  };
  useEffect(() => { verPendente(); }, []);

  const rodar = async (comando, titulo, nada) => {
    setRes(null);
    try {
      const linhas = await invoke(comando);
      setRes({ ok: true, titulo, linhas, nada });
    } catch (e) {
      setRes({ ok: false, titulo: 'Nada mudou no último monitor', texto: String(e) });
    }
    await verPendente();
  };

  return html`<${Card} id=${id} title="Taxa de atualização" className="monitor-hz"
    subtitle="Muitos monitores de 144 Hz ficam em 60 Hz sem ninguém saber. Aqui eles sobem para o máximo que aceitam."
    actions=${html`<div class="field-row">
      <${ActionButton} label="Subir para o máximo" busyLabel="Trocando…" tone="primary" icon="monitor"
        run=${() => rodar('monitor_hz_max', 'Monitores no máximo', 'Todos os monitores já estão no máximo que aceitam nesta resolução.')} />
      ${pendente && html`<${ActionButton} label="Voltar" busyLabel="Voltando…" icon="desfazer"
        run=${() => rodar('monitor_hz_voltar', 'Monitores como estavam', 'Nada para voltar.')} />`}
    </div>`}>
    ${!res && html`<${Empty} icon="monitor">${pendente
      ? 'Há monitores com a taxa trocada pelo Zantor. "Voltar" devolve a taxa de antes.'
      : 'A tela pode piscar por um instante na troca. Nada muda se o monitor já está no máximo.'}</${Empty}>`}
    ${res && html`<${Banner} tone=${res.ok ? 'ok' : 'erro'} title=${res.titulo}>
      ${res.ok ? (res.linhas.length ? html`<ul class="plain-list" data-testid="monitor-linhas">
        ${res.linhas.map((l, i) => html`<li key=${i}>${l}</li>`)}</ul>` : html`<p data-testid="monitor-linhas">${res.nada}</p>`)
        : html`<p data-testid="monitor-erro">${res.texto}</p>`}
    </${Banner}>`}
  </${Card}>`;
}
