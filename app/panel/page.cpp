// The phone panel's page: one fixed document, no outside resources.
#include "app/panel/server.h"

namespace zt::panel {

namespace {

constexpr std::string_view kPagina = R"PAINEL(<!doctype html>
<html lang="pt-BR">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1, viewport-fit=cover">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; connect-src 'self'">
<meta name="theme-color" content="#0b0c0e">
<title>Zantor · Painel</title>
<style>
*{box-sizing:border-box}
body{margin:0;background:#0b0c0e;color:#e8eaed;font:15px/1.4 system-ui,-apple-system,"Segoe UI",Roboto,sans-serif;padding:16px;padding-bottom:32px}
header{display:flex;align-items:center;justify-content:space-between;margin-bottom:14px}
.marca{font-weight:800;letter-spacing:.18em;font-size:18px}
.marca b{color:#d7ff3a}
#vivo{font-size:12px;font-weight:700;letter-spacing:.08em;padding:4px 10px;border-radius:999px;border:1px solid #2a2d33;color:#9aa0a6}
#vivo.on{color:#0b0c0e;background:#d7ff3a;border-color:#d7ff3a}
#vivo.off{color:#ff6b6b;border-color:#ff6b6b}
.grade{display:grid;grid-template-columns:1fr 1fr;gap:10px}
.card{background:#15171b;border:1px solid #23262c;border-radius:14px;padding:12px 14px;min-height:92px}
.card.largo{grid-column:1/-1}
.rot{font-size:11px;font-weight:700;letter-spacing:.12em;color:#9aa0a6}
.val{font-size:30px;font-weight:800;margin-top:4px;font-variant-numeric:tabular-nums}
.val small{font-size:14px;font-weight:600;color:#9aa0a6;margin-left:4px}
.sub{font-size:13px;color:#9aa0a6;margin-top:2px;min-height:18px}
.barra{height:6px;background:#23262c;border-radius:3px;margin-top:8px;overflow:hidden}
.barra i{display:block;height:100%;width:0;background:#d7ff3a;transition:width .4s}
#turbo.ligado{color:#d7ff3a}
#ping.sem{color:#6f757c}
#ping.bom{color:#3ddc97}
#ping.medio{color:#f2b84b}
#ping.ruim{color:#ff6b6b}
footer{margin-top:18px;font-size:12px;color:#6f757c;text-align:center}
footer p{margin:4px 0}
</style>
</head>
<body>
<header><div class="marca">ZAN<b>TOR</b></div><div id="vivo">CONECTANDO</div></header>
<main class="grade">
<section class="card largo"><div class="rot">TURBO</div><div class="val" id="turbo">–</div><div class="sub" id="turboSub"></div></section>
<section class="card"><div class="rot">FPS</div><div class="val" id="fps">–</div><div class="sub" id="fpsSub">abra um jogo</div></section>
<section class="card"><div class="rot">INPUT LAG</div><div class="val" id="input">–</div><div class="sub">ms</div></section>
<section class="card largo"><div class="rot">PING</div><div class="val sem" id="ping">–</div><div class="sub" id="pingSub">–</div></section>
<section class="card"><div class="rot">CPU</div><div class="val" id="cpu">–</div><div class="barra"><i id="cpuBar"></i></div></section>
<section class="card"><div class="rot">GPU</div><div class="val" id="gpu">–</div><div class="barra"><i id="gpuBar"></i></div></section>
<section class="card largo"><div class="rot">MEMÓRIA</div><div class="val" id="mem">–</div><div class="sub" id="memSub"></div></section>
</main>
<footer><p>Só leitura: daqui não dá para mudar nada no PC.</p><p>Funciona enquanto o PC e o celular estiverem no mesmo Wi-Fi.</p></footer>
<script>
(function(){
var codigo=new URLSearchParams(location.search).get("c")||"";
var falhas=0;
var MODOS={"competitivo":"Competitivo","jogo-live":"Jogo + Live","dia-a-dia":"Dia a dia"};
var ESTADOS={"desligado":"ligue em Monitor ao vivo no app","sem-jogo":"abra um jogo","pedindo":"aceite o aviso no PC (só 1 vez)","permitir":"no PC, abra o Zantor e clique em Permitir agora","esperando":"medindo…","recusado":"sem permissão no PC","prova":"a Prova está medindo","sem-medidor":"reinstale o app"};
function $(id){return document.getElementById(id);}
function txt(id,t){$(id).textContent=t;}
function num(v){return typeof v==="number"&&isFinite(v);}
function virgula(v){return String(v).replace(".",",");}
function unidade(id,v,u){var e=$(id);e.textContent="";if(!num(v)){e.textContent="–";return;}e.appendChild(document.createTextNode(String(Math.round(v))));var s=document.createElement("small");s.textContent=u;e.appendChild(s);}
function vivo(t,c){var e=$("vivo");e.textContent=t;e.className=c;}
function mostrar(d){
falhas=0;vivo("AO VIVO","on");
var t=$("turbo");t.textContent=d.turbo?"LIGADO":"DESLIGADO";t.className=d.turbo?"ligado":"";
var jogo=d.jogo||"";
if(d.turbo){var m=MODOS[d.modo]||d.modo||"";txt("turboSub",m+(jogo?" · "+jogo:""));}
else{txt("turboSub",jogo?"Jogando "+jogo:"Nenhum jogo aberto");}
if(num(d.fps)){txt("fps",String(Math.round(d.fps)));txt("fpsSub",jogo||"jogo");}
else{txt("fps","–");txt("fpsSub",Object.prototype.hasOwnProperty.call(ESTADOS,d.fpsEstado)?ESTADOS[d.fpsEstado]:"");}
unidade("input",d.inputMs,"");
var p=$("ping");
if(num(d.pingMs)){
var perda=num(d.perda)?Math.round(d.perda):null;
txt("ping",String(Math.round(d.pingMs)));txt("pingSub"," ms · perda "+(perda===null?"–":perda+"%"));
p.className="val "+(d.pingMs>100||(perda!==null&&perda>=2)?"ruim":d.pingMs>50?"medio":"bom");}
else{txt("ping","–");txt("pingSub","–");p.className="val sem";}
unidade("cpu",d.cpu,"%");$("cpuBar").style.width=Math.max(0,Math.min(100,d.cpu||0))+"%";
unidade("gpu",d.gpu,"%");$("gpuBar").style.width=Math.max(0,Math.min(100,d.gpu||0))+"%";
var m=$("mem");m.textContent="";
if(num(d.memUsada)){m.appendChild(document.createTextNode(virgula(d.memUsada.toFixed(1))));var s=document.createElement("small");s.textContent="GB";m.appendChild(s);}
else{m.textContent="–";}
txt("memSub",num(d.memTotal)?"de "+Math.round(d.memTotal)+" GB":"");
}
function falhou(){falhas++;if(falhas>=3)vivo("SEM CONEXÃO","off");}
function buscar(){
fetch("/dados?c="+encodeURIComponent(codigo),{cache:"no-store"}).then(function(r){
if(!r.ok)throw new Error(String(r.status));return r.json();}).then(mostrar).catch(falhou);
}
buscar();
setInterval(function(){if(document.visibilityState==="visible")buscar();},1000);
})();
</script>
</body>
</html>
)PAINEL";

}  // namespace

std::string_view painel_pagina() { return kPagina; }

}  // namespace zt::panel
