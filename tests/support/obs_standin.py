#!/usr/bin/python3
"""An obs-websocket 5 server stand-in for the tests, on python3-websockets (Debian).

It listens on a free loopback port, prints {"event": "listening", "port": P} on stdout, and
then one JSON line per thing worth checking (connections, Identify messages, requests, closes,
pongs). It takes commands as JSON lines on stdin and ends when stdin closes.

Behaviour, from the JSON configuration given as the first argument (all optional):
  password         obs-websocket's password; the Hello then asks for authentication, and the
                   expected answer is computed here with hashlib and base64
  wsVersion        "obsWebSocketVersion" of the Hello (null leaves it out)
  rpcVersion       "rpcVersion" of the Hello (null leaves it out)
  obsVersion       "obsVersion" of the GetVersion reply
  closeOnIdentify  a close code sent instead of Identified (4010: unsupported RPC version)
  noHello          send an Identified instead of the Hello
  statsResult      false answers GetStats with result false
  stats, stream    responseData of GetStats and GetStreamStatus (renderTotalFrames follows the
                   cycle number in the request id unless stats gives it)
  silent           answer no request after identification
Commands: {"cmd": "event", "type", "data"}, {"cmd": "ping", "data"}, {"cmd": "close", "code",
"reason"}, {"cmd": "fragmented", "parts"}, {"cmd": "set", ...configuration}, {"cmd": "hold"}
(keep the replies back) and {"cmd": "release", "count", "reverse"} (send the first count of
them, all by default, in reverse order if asked; holding goes on while some are left).
"""
import asyncio
import base64
import hashlib
import json
import secrets
import sys
import threading

import websockets


def say(**what):
    sys.stdout.write(json.dumps(what) + "\n")
    sys.stdout.flush()


def expected_auth(password, salt, challenge):
    secret = base64.b64encode(hashlib.sha256((password + salt).encode()).digest()).decode()
    return base64.b64encode(hashlib.sha256((secret + challenge).encode()).digest()).decode()


class Standin:
    def __init__(self, config):
        self.config = config
        self.clients = set()
        self.held = []
        self.holding = False

    async def reply(self, ws, message):
        if self.holding:
            self.held.append((ws, message))
        else:
            await ws.send(json.dumps(message))

    def request_reply(self, d):
        kind = d.get("requestType")
        rid = d.get("requestId")
        status = {"result": True, "code": 100}
        data = None
        if kind == "GetVersion":
            data = {"obsVersion": self.config.get("obsVersion", "30.2.3"), "obsWebSocketVersion": "5.5.2",
                    "rpcVersion": 1, "availableRequests": ["GetVersion", "GetStats", "GetStreamStatus"]}
        elif kind == "GetStats":
            if self.config.get("statsResult", True) is False:
                status = {"result": False, "code": 702, "comment": "falhou"}
            else:
                cycle = int(rid[1:]) if isinstance(rid, str) and rid[1:].isdigit() else 0
                data = {"cpuUsage": 3.5, "memoryUsage": 300.0, "activeFps": 60.0, "averageFrameRenderTime": 1.25,
                        "renderSkippedFrames": 2, "renderTotalFrames": 100 * cycle,
                        "outputSkippedFrames": 1, "outputTotalFrames": 50 * cycle}
                data.update(self.config.get("stats", {}))
        elif kind == "GetStreamStatus":
            data = {"outputActive": False, "outputReconnecting": False, "outputTimecode": "00:00:00.000",
                    "outputDuration": 0, "outputCongestion": 0.0, "outputBytes": 0,
                    "outputSkippedFrames": 0, "outputTotalFrames": 0}
            data.update(self.config.get("stream", {}))
        else:
            status = {"result": False, "code": 204}
        d = {"requestType": kind, "requestId": rid, "requestStatus": status}
        if data is not None:
            d["responseData"] = data
        return {"op": 7, "d": d}

    async def handler(self, ws, _path=None):
        say(event="connected", subprotocol=ws.subprotocol)
        self.clients.add(ws)
        try:
            await self.session(ws)
        except websockets.ConnectionClosed:
            pass
        finally:
            self.clients.discard(ws)
            say(event="closed", code=ws.close_code, reason=ws.close_reason)

    async def session(self, ws):
        cfg = self.config
        if cfg.get("noHello"):
            await ws.send(json.dumps({"op": 2, "d": {"negotiatedRpcVersion": 1}}))
        hello = {}
        if cfg.get("wsVersion", "5.5.2") is not None:
            hello["obsWebSocketVersion"] = cfg.get("wsVersion", "5.5.2")
        if cfg.get("rpcVersion", 1) is not None:
            hello["rpcVersion"] = cfg.get("rpcVersion", 1)
        password = cfg.get("password")
        if password is not None:
            salt = base64.b64encode(secrets.token_bytes(32)).decode()
            challenge = base64.b64encode(secrets.token_bytes(32)).decode()
            hello["authentication"] = {"challenge": challenge, "salt": salt}
        await ws.send(json.dumps({"op": 0, "d": hello}))
        identified = False
        async for raw in ws:
            msg = json.loads(raw)
            op, d = msg.get("op"), msg.get("d", {})
            if op == 1 and not identified:
                ok = True
                if password is not None:
                    ok = d.get("authentication") == expected_auth(password, salt, challenge)
                say(event="identify", d=d, ok=ok, raw=raw)
                if not ok:
                    await ws.close(code=4009, reason="Authentication failed.")
                    return
                if cfg.get("closeOnIdentify"):
                    await ws.close(code=cfg["closeOnIdentify"], reason="RPC version not supported.")
                    return
                identified = True
                await ws.send(json.dumps({"op": 2, "d": {"negotiatedRpcVersion": 1}}))
            elif op == 6 and identified:
                say(event="request", type=d.get("requestType"), id=d.get("requestId"), raw=raw)
                if not self.config.get("silent"):
                    await self.reply(ws, self.request_reply(d))
            else:
                say(event="other", raw=raw)

    async def command(self, c):
        cmd = c.get("cmd")
        if cmd == "set":
            self.config.update({k: v for k, v in c.items() if k != "cmd"})
        elif cmd == "hold":
            self.holding = True
        elif cmd == "release":
            count = c.get("count", len(self.held))
            out, self.held = self.held[:count], self.held[count:]
            self.holding = bool(self.held)
            if c.get("reverse"):
                out.reverse()
            for ws, message in out:
                await ws.send(json.dumps(message))
        for ws in list(self.clients):
            if cmd == "event":
                await ws.send(json.dumps({"op": 5, "d": {"eventType": c["type"], "eventIntent": 64,
                                                         "eventData": c.get("data", {})}}))
            elif cmd == "ping":
                waiter = await ws.ping(c.get("data", "").encode())
                await waiter
                say(event="pong", data=c.get("data", ""))
            elif cmd == "close":
                await ws.close(code=c["code"], reason=c.get("reason", ""))
            elif cmd == "fragmented":
                await ws.send(list(c["parts"]))
        say(event="done", cmd=cmd)


async def main():
    config = json.loads(sys.argv[1]) if len(sys.argv) > 1 else {}
    standin = Standin(config)
    loop = asyncio.get_running_loop()
    commands = asyncio.Queue()

    def read_stdin():
        for line in sys.stdin:
            if line.strip():
                loop.call_soon_threadsafe(commands.put_nowait, json.loads(line))
        loop.call_soon_threadsafe(commands.put_nowait, None)

    async with websockets.serve(standin.handler, "127.0.0.1", 0, subprotocols=["obswebsocket.json"],
                                ping_interval=None, max_size=None) as server:
        say(event="listening", port=server.sockets[0].getsockname()[1])
        threading.Thread(target=read_stdin, daemon=True).start()
        while True:
            c = await commands.get()
            if c is None:
                break
            await standin.command(c)


if __name__ == "__main__":
    asyncio.run(main())
