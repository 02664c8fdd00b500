#!/usr/bin/python3
"""Independent figures for the frame-time proof's tests, computed with numpy.

Input (JSON): {"rodadas": [{"frames": [...], "gpu": [number or null], "lat": [...]}],
               "testes": [{"antes": [...], "depois": [...]}],
               "graficos": [[...frame times...]]}
Output (JSON): the same lists of figures, every number as float.hex() so that it is compared to the
last bit; an absent figure is null.

Sums that the definitions take in order (a round's seconds, the lows from the slowest frame down)
are numpy's cumulative sums, which add one value after another; medians are numpy's.
"""
import json
import math
import statistics
import sys

import numpy as np


def hx(v):
    return None if v is None else float(v).hex()


def soma_em_ordem(v):
    return float(np.cumsum(np.asarray(v, dtype=np.float64))[-1]) if len(v) else 0.0


def rodada(r):
    f = np.asarray(r["frames"], dtype=np.float64)
    n = len(f)
    if n == 0:
        return None
    seconds = soma_em_ordem(f) / 1000
    desc = np.sort(f)[::-1]
    k1 = max(1, math.ceil(n * 0.01))
    k01 = max(1, math.ceil(n * 0.001))
    low1 = 1000 / (soma_em_ordem(desc[:k1]) / k1)
    low01 = 1000 / (soma_em_ordem(desc[:k01]) / k01)
    p99 = float(desc[min(n - 1, math.floor(n * 0.01))])
    med = float(np.median(f))
    stutters = int(np.count_nonzero((f > 2 * med) & (f - med >= 5.0)))
    g = np.asarray([np.nan if x is None else x for x in r["gpu"]], dtype=np.float64)[: min(len(r["gpu"]), n)]
    tem = ~np.isnan(g)
    pares = int(np.count_nonzero(tem))
    bound = ocup = None
    if 2 * pares >= n:
        gg, ff = g[tem], f[: len(g)][tem]
        bound = 100.0 * int(np.count_nonzero(gg >= 0.9 * ff)) / pares
        ocup = float(np.median(np.minimum(100 * gg / ff, 100.0)))
    lat = np.asarray(r["lat"], dtype=np.float64)
    lag = float(np.median(lat)) if len(lat) >= 30 else None
    return {
        "frames": n, "seconds": hx(seconds), "avg_fps": hx(n / seconds), "low1_fps": hx(low1),
        "low01_fps": hx(low01), "median_ms": hx(med), "p99_ms": hx(p99), "stutters": stutters,
        "stutters_per_min": hx(stutters / (seconds / 60)), "gpu_bound_pct": hx(bound),
        "gpu_ocupada_pct": hx(ocup), "input_lag_ms": hx(lag),
    }


def beta_cf(a, b, x):
    # Continued fraction of the regularised incomplete beta function (modified Lentz).
    tiny = 1e-300
    c, d = 1.0, 1.0 - (a + b) * x / (a + 1)
    d = 1 / (d if abs(d) > tiny else tiny)
    h = d
    for m in range(1, 10000):
        m2 = 2 * m
        for num in (m * (b - m) * x / ((a + m2 - 1) * (a + m2)), -(a + m) * (a + b + m) * x / ((a + m2) * (a + m2 + 1))):
            d = 1 + num * d
            d = 1 / (d if abs(d) > tiny else tiny)
            c = 1 + num / c
            c = c if abs(c) > tiny else tiny
            h *= d * c
        if abs(d * c - 1) < 1e-16:
            break
    return h


def beta_reg(a, b, x):
    if x <= 0:
        return 0.0
    if x >= 1:
        return 1.0
    ln = math.lgamma(a + b) - math.lgamma(a) - math.lgamma(b) + a * math.log(x) + b * math.log1p(-x)
    if x < (a + 1) / (a + b + 2):
        return math.exp(ln) * beta_cf(a, b, x) / a
    return 1 - math.exp(ln) * beta_cf(b, a, 1 - x) / b


def t_cdf(t, nu):
    return 1 - 0.5 * beta_reg(nu / 2, 0.5, nu / (nu + t * t))


def t_quantil(p, nu):
    lo, hi = 0.0, 1000.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if t_cdf(mid, nu) < p:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


TABELA = [round(t_quantil(0.9875, nu), 3) for nu in range(1, 31)]
NORMAL = round(statistics.NormalDist().inv_cdf(0.9875), 3)


def valor_t(df):
    return NORMAL if df > 30 else TABELA[int(df) - 1]


def welch(a, d):
    a, d = np.asarray(a, dtype=np.float64), np.asarray(d, dtype=np.float64)
    na, nd = len(a), len(d)
    ma, md = float(np.mean(a)), float(np.mean(d))
    va = float(np.var(a, ddof=1)) if na >= 2 else 0.0
    vd = float(np.var(d, ddof=1)) if nd >= 2 else 0.0
    out = {"antes": hx(ma), "depois": hx(md), "pct": hx((md / ma - 1) * 100), "ic": None}
    s2 = va / na + vd / nd
    if na >= 2 and nd >= 2 and s2 > 0:
        qa, qd = va / na, vd / nd
        df = max(1.0, math.floor(s2 * s2 / (qa * qa / (na - 1) + qd * qd / (nd - 1))))
        h = math.sqrt(s2) * valor_t(df)
        out["ic"] = [hx((md - ma - h) / ma * 100), hx((md - ma + h) / ma * 100)]
    return out


def pareado(a, d):
    a, d = np.asarray(a, dtype=np.float64), np.asarray(d, dtype=np.float64)
    m = min(len(a), len(d))
    i = np.arange(m)
    prox = np.minimum(i + 1, len(a) - 1)
    ref = np.where(i + 1 < len(a), (a[i] + a[prox]) * 0.5, a[i])
    r = d[:m] / ref
    mr = float(np.mean(r))
    out = {"antes": hx(float(np.mean(a))), "depois": hx(float(np.mean(d))), "pct": hx((mr - 1) * 100), "ic": None}
    if m >= 2:
        g = float(np.sum((r - mr) * (r - mr))) / (m - 1) / m
        if g > 0:
            h = math.sqrt(g) * valor_t(max(1, m - 1))
            out["ic"] = [hx((mr - h - 1) * 100), hx((mr + h - 1) * 100)]
        elif m >= 3 and abs(mr - 1) > 1e-9:
            out["ic"] = [out["pct"], out["pct"]]
    return out


def grafico(f):
    f = np.asarray(f, dtype=np.float64)
    n = len(f)
    if n <= 240:
        return [hx(np.float32(x)) for x in f]
    inicios = (np.arange(240) * n) // 240
    return [hx(x) for x in np.maximum.reduceat(f, inicios).astype(np.float32)]


def main():
    entrada = json.load(open(sys.argv[1]))
    saida = {
        "tabela_t": TABELA + [NORMAL],
        "rodadas": [rodada(r) for r in entrada["rodadas"]],
        "welch": [welch(t["antes"], t["depois"]) for t in entrada["testes"]],
        "pareado": [pareado(t["antes"], t["depois"]) for t in entrada["testes"]],
        "graficos": [grafico(g) for g in entrada["graficos"]],
    }
    json.dump(saida, open(sys.argv[2], "w"))


main()
