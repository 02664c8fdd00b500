// "Placa de vídeo por jogo": on machines with two graphics adapters, which one each game runs on
// (the Windows choice per executable of the current user).
import { html, useEffect, useState } from '../../lib/preact.js';
import { invoke } from '../../lib/api.js';
import { ActionButton, Badge, Banner, Card, Empty, Spinner } from '../../lib/ui.js';

const ESCOLHAS = [
  [2, 'Alto desempenho (placa mais forte)'],
  [1, 'Economia de energia (placa integrada)'],
  [0, 'Deixar o Windows decidir'],
];
const NOME = { 0: 'Windows decide', 1: 'Economia de energia', 2: 'Alto desempenho' };

const arquivo = (p) => p.split(/[\\/]/).pop();

// The program answers one sentence for a path it cannot take; the page knows what was typed and
// says which of the three it was.
const RECUSA = 'escolha o arquivo .exe do jogo';
function motivo(caminho, texto) {
  if (texto !== RECUSA) return texto;
  if (!/\.exe$/i.test(caminho)) return `Isto não é um arquivo .exe (${caminho}): ${RECUSA}.`;
  if (!/^([a-z]:\\|\\\\)/i.test(caminho)) return `Falta o caminho completo, a partir da unidade (${caminho}): ${RECUSA}.`;
  return `Arquivo não encontrado (${caminho}): ${RECUSA}.`;
}

export function GpuJogo({ id }) {
  const [st, setSt] = useState(null);
  const [erro, setErro] = useState(null);
  const [exe, setExe] = useState('');
  const [gpu, setGpu] = useState(2);
  const [feito, setFeito] = useState(null);

  const carregar = async () => {
    setErro(null);
    try {
      setSt(await invoke('gpu_jogo_status'));
    } catch (e) {
      setErro(String(e));
    }
  };
  useEffect(() => { carregar(); }, []);

  const definir = async (caminho, escolha) => {
    setFeito(null);
    try {
      await invoke('gpu_jogo_definir', { exe: caminho, gpu: escolha });
      setFeito({ ok: true, texto: escolha === 0 ? `${arquivo(caminho)}: o Windows volta a escolher a placa.`
        : `${arquivo(caminho)}: ${NOME[escolha].toLowerCase()} a partir da próxima vez que o jogo abrir.` });
      await carregar();
    } catch (e) {
      setFeito({ ok: false, texto: motivo(caminho, String(e)) });
    }
  };

  return html`<${Card} id=${id} title="Placa de vídeo por jogo" className="gpu-game"
    subtitle="Em notebooks e PCs com duas placas, escolha em qual o jogo roda. Vale na próxima vez que o jogo abrir.">
    ${erro && html`<${Banner} tone="erro" title="Não deu para ler as escolhas"><p>${erro}</p></${Banner}>`}
    ${!st && !erro && html`<p class="loading"><${Spinner} /> Lendo as placas e as escolhas…</p>`}
    ${st && html`<div data-testid="gpu-jogo">
      <p class="small">Placas: ${st.placas.length ? st.placas.map((p, i) => html`${i > 0 ? ' · ' : ''}<span class="mono">${p}</span>`) : 'nenhuma encontrada'}
        ${st.placas.length === 1 && html` <span class="dim">(só uma placa: a escolha não muda nada aqui)</span>`}</p>
      <form class="file-form gpu-form" onSubmit=${(e) => {
        e.preventDefault();
        // Enter in the field does what the button does (and shows the same progress).
        const b = e.currentTarget.querySelector('.gpu-aplicar-caixa button');
        if (b && !b.disabled) b.click();
      }}>
        <label for="gpu-exe">Arquivo .exe do jogo</label>
        <div class="field-row">
          <input id="gpu-exe" class="input mono" type="text" spellcheck="false" autocomplete="off"
            placeholder="C:\\Games\\Jogo\\jogo.exe" value=${exe} onInput=${(e) => setExe(e.currentTarget.value)} />
          <label class="sr-only" for="gpu-escolha">Placa</label>
          <select id="gpu-escolha" class="input select" value=${gpu} onChange=${(e) => setGpu(Number(e.currentTarget.value))}>
            ${ESCOLHAS.map(([v, t]) => html`<option key=${v} value=${v}>${t}</option>`)}
          </select>
          <span class="gpu-aplicar-caixa"><${ActionButton} label="Aplicar" busyLabel="Gravando…" tone="primary"
            disabled=${!exe.trim()} run=${() => definir(exe.trim(), gpu)} /></span>
        </div>
      </form>
      ${feito && html`<${Banner} tone=${feito.ok ? 'ok' : 'erro'} title=${feito.ok ? 'Escolha gravada' : 'Nada mudou'}>
        <p data-testid="gpu-resultado">${feito.texto}</p></${Banner}>`}
      <h3 class="sub-head">Jogos com escolha feita</h3>
      ${st.lista.length === 0 ? html`<${Empty} icon="info">Nenhum jogo com placa escolhida.</${Empty}>`
        : html`<table class="rows tool-table"><tbody>
          ${st.lista.map((l) => html`<tr key=${l.exe} data-exe=${l.exe}>
            <td><div>${arquivo(l.exe)} <${Badge} tone=${l.gpu === 2 ? 'accent' : 'muted'}>${NOME[l.gpu] || `valor ${l.gpu}`}</${Badge}></div>
              <div class="dim small mono startup-cmd" title=${l.exe}>${l.exe}</div></td>
            <td class="startup-act">${l.gpu !== 0 && html`<${ActionButton} small label="Tirar a escolha" busyLabel="Tirando…"
              run=${() => definir(l.exe, 0)} />`}</td>
          </tr>`)}
        </tbody></table>`}
    </div>`}
  </${Card}>`;
}
