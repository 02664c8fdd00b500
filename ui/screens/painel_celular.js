// "Painel no celular": a read-only status page for a phone on the same network, switched on here;
// shows its address, the QR code of the address and the access code once the network's category
// and the firewall were read (painel_acesso): when either keeps the phone out, what to change.
import { html, useState, useEffect } from '../lib/preact.js';
import { encerrado, invoke } from '../lib/api.js';
import { Banner, Card, Icon, Spinner, Switch, toast } from '../lib/ui.js';

// The QR code drawn from the core's SVG: only its size and its one path are read, and drawn as
// elements of the page's own (never inserted as markup).
function Qr({ svg }) {
  const vb = /viewBox="0 0 (\d+) (\d+)"/.exec(svg);
  const d = /<path d="([Mhvz0-9,\-]*)"/.exec(svg);
  if (!vb || !d) return null;
  return html`<svg class="qr" viewBox=${`0 0 ${vb[1]} ${vb[2]}`} shape-rendering="crispEdges" role="img"
    aria-label="QR code do endereço do painel" data-testid="painel-qr">
    <rect width="100%" height="100%" fill="#ffffff" /><path d=${d[1]} fill="#0b0c0e" /></svg>`;
}

// How often the network and the firewall are read again while the phone is kept out.
const RELER_MS = 3000;

export function PainelCelular() {
  const [st, setSt] = useState(null);
  const [ocupado, setOcupado] = useState(false);
  const [falha, setFalha] = useState(null);
  // null while it is read; {acesso, aviso} after.
  const [acesso, setAcesso] = useState(null);
  const [mesmoAssim, setMesmoAssim] = useState(false);
  useEffect(() => { invoke('painel_estado').then(setSt, (e) => setFalha(String(e))); }, []);
  const ligado = !!(st && st.ligado);
  const conferir = () => {
    setAcesso(null);
    invoke('painel_acesso').then(setAcesso, () => setAcesso({ acesso: 'desconhecido', aviso: null }));
  };
  useEffect(() => {
    setMesmoAssim(false);
    if (ligado) conferir();
    else setAcesso(null);
  }, [ligado, st && st.codigo]);
  // The first time the panel listens, Windows asks in a window of its own whether to let the
  // Zantor through its firewall, and the answer changes nothing the page sees: while the phone
  // cannot get in (or that is not known), the check runs again quietly every few seconds and when
  // this window comes back to the front.
  const aResolver = ligado && acesso && acesso.acesso !== 'livre' && acesso.acesso !== 'desligado';
  useEffect(() => {
    if (!aResolver) return undefined;
    let vivo = true;
    const deNovo = () => {
      if (encerrado()) return;
      invoke('painel_acesso').then((a) => { if (vivo) setAcesso(a); }, () => {});
    };
    const timer = setInterval(deNovo, RELER_MS);
    window.addEventListener('focus', deNovo);
    return () => {
      vivo = false;
      clearInterval(timer);
      window.removeEventListener('focus', deNovo);
    };
  }, [aResolver, acesso && acesso.acesso, acesso && acesso.aviso]);
  const barrado = acesso && (acesso.acesso === 'rede-publica' || acesso.acesso === 'firewall');

  const definir = async (ligar) => {
    setOcupado(true);
    setFalha(null);
    try {
      const r = await invoke('painel_definir', { ligar });
      setSt(r);
      if (r.erro) setFalha(r.erro);
      else toast('ok', ligar ? 'Painel no celular ligado.' : 'Painel no celular desligado.');
    } catch (e) {
      toast('erro', String(e));
    } finally {
      setOcupado(false);
    }
  };
  const copiar = async () => {
    try {
      await navigator.clipboard.writeText(st.url);
      toast('ok', 'Endereço copiado.');
    } catch {
      toast('erro', 'Não deu para copiar: selecione o endereço e copie à mão.');
    }
  };

  return html`<${Card} id="painel" title="Painel no celular" className="painel"
    subtitle="Veja FPS, ping, processador, placa de vídeo e memória no celular enquanto joga, sem sair do jogo. Só leitura."
    actions=${html`<${Switch} checked=${!!(st && st.ligado)} busy=${ocupado} disabled=${!st}
      label="Painel no celular" onChange=${definir} />`}>
    ${!st && !falha && html`<p class="dim" role="status"><${Spinner} /> Lendo o painel…</p>`}
    ${falha && html`<${Banner} tone="erro" title="O painel não ligou"><p>${falha}</p></${Banner}>`}
    ${st && !st.ligado && !falha && html`<p class="dim">Desligado. Ao ligar, o Zantor abre uma página só de leitura na
      sua rede de casa, protegida por um código novo a cada vez.</p>`}
    ${ligado && !acesso && html`<p class="dim" role="status"><${Spinner} /> Conferindo a rede e o firewall…</p>`}
    ${ligado && barrado && html`<${Banner} tone="warn" title="O celular não vai conseguir abrir o painel"
      actions=${html`<button type="button" class="btn btn-small" onClick=${conferir}>Conferir de novo</button>`}>
      <p data-testid="painel-aviso">${acesso.aviso}</p>
      ${!mesmoAssim && html`<p><button type="button" class="btn btn-ghost btn-small"
        onClick=${() => setMesmoAssim(true)}>Mostrar o código mesmo assim</button></p>`}
    </${Banner}>`}
    ${ligado && acesso && (!barrado || mesmoAssim) && html`<div class="painel-on" data-testid="painel-ligado">
      <${Qr} svg=${st.qrSvg} />
      <div class="painel-info">
        <p>Aponte a câmera do celular para o QR code, ou abra no navegador dele:</p>
        <p class="painel-url"><code data-testid="painel-url">${st.url}</code>
          <button type="button" class="btn btn-ghost btn-small" onClick=${copiar}><${Icon} name="arquivo" size=${14} /><span>Copiar</span></button></p>
        <p>Código de acesso: <strong class="painel-codigo" data-testid="painel-codigo">${st.codigo}</strong></p>
        <p class="dim small">O celular precisa estar no mesmo Wi-Fi. Desligar e ligar de novo troca o código.</p>
        ${acesso.acesso === 'desconhecido' && acesso.aviso && html`<p class="dim small" data-testid="painel-nota">${acesso.aviso}</p>`}
      </div>
    </div>`}
  </${Card}>`;
}
