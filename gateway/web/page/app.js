// The line's live view: a snapshot, then every change, from /api/events.
"use strict";

// The plot shows the last kHistoryShown values as they come (span 0), or the
// last span seconds drawn from the gateway's store and kept up as values come.
const state = { machines: new Map(), tags: new Map(), line: {}, paused: false, plotTag: "", plotSpan: 0, history: [] };
const kTraceShown = 300;
const kHistoryShown = 300;

function element(tag, className, text) {
  const made = document.createElement(tag);
  if (className) made.className = className;
  if (text !== undefined) made.textContent = text;
  return made;
}

function hexWord(word) {
  return word === null || word === undefined ? "–" : "0x" + word.toString(16).toUpperCase().padStart(4, "0");
}

// Times as the gateway stamps them, in UTC: "17:57:29.809".
function clockText(iso, digits = 0) {
  return iso ? iso.slice(11, digits ? 20 + digits : 19) : "never";
}

function ageText(iso) {
  if (!iso) return "–";
  const seconds = Math.max(0, (Date.now() - new Date(iso).getTime()) / 1000);
  return seconds < 60 ? seconds.toFixed(1) + " s" : Math.floor(seconds / 60) + " min";
}

function numberText(value, digits) {
  return value === null || value === undefined ? "–" : Number(value).toFixed(digits);
}

function showLine(line) {
  state.line = line;
  document.getElementById("line-name").textContent = line.name || "line";
  document.getElementById("line-port").textContent = `${line.port} · ${line.baud} baud · ${line.topics}`;
  document.title = `torva · ${line.name}`;
}

function showMetrics(metrics) {
  const cycles = Object.entries(metrics.cycle_ms || {}).map(([group, ms]) => `${group} ${numberText(ms, 0)} ms`);
  const failures = metrics.failures || {};
  const put = (id, text) => { document.getElementById(id).textContent = text; };
  put("metric-cycle", cycles.join(", ") || "–");
  put("metric-load", metrics.bus_load === undefined ? "–" : (metrics.bus_load * 100).toFixed(1) + " %");
  put("metric-timeout", metrics.timeout_ms ? `${metrics.timeout_ms} ms` : "–");
  put("metric-exchanges", metrics.exchanges ?? "–");
  put("metric-writes", metrics.writes ?? "–");
  put("metric-no-answer", failures.no_answer ?? "–");
  put("metric-bad-reply", failures.bad_reply ?? "–");
  put("metric-refused", (failures.refused ?? 0) + (failures.commands_refused ?? 0));
  const line = document.getElementById("metric-line");
  line.textContent = metrics.line_problem || "reached";
  line.classList.toggle("problem", Boolean(metrics.line_problem));
  const broker = metrics.broker || {};
  put("metric-broker", broker.connected ? "connected" : "away");
  put("metric-buffered", metrics.buffered ?? "–");
  put("metric-dropped", metrics.dropped ?? "–");
  const store = document.getElementById("metric-store");
  store.textContent = metrics.store_problem ? `memory only: ${metrics.store_problem}` : "kept";
  store.classList.toggle("problem", Boolean(metrics.store_problem));
}

function machineTile(machine) {
  const nearTimeout = machine.near_timeout ?? 0;
  const tile = element("article", `tile ${machine.comm}${nearTimeout > 0 ? " near-timeout" : ""}`);
  tile.id = `machine-${machine.machine}`;
  tile.dataset.comm = machine.comm;
  const title = element("h3", "", machine.machine);
  title.append(element("span", "state", machine.comm.replace("-", " ")));
  const facts = element("dl");
  const fact = (name, value) => facts.append(element("dt", "", name), element("dd", "", value));
  fact("status", hexWord(machine.status_word));
  fact("last good", clockText(machine.last_good));
  fact("no answer", machine.no_answer);
  fact("bad replies", machine.bad_reply);
  fact("latency", machine.latency_ms === null ? "–" : `${numberText(machine.latency_ms, 1)} ms`);
  fact("slowest", machine.latency_max_ms ? `${numberText(machine.latency_max_ms, 1)} ms` : "–");
  fact("near time-out", nearTimeout);
  if (machine.suggested_timeout_ms) {
    const advice = element("p", "advice", `replies come near the time-out: ${machine.suggested_timeout_ms} ms would serve`);
    tile.append(title, facts, advice);
    return tile;
  }
  tile.append(title, facts);
  return tile;
}

function showMachine(machine) {
  state.machines.set(machine.machine, machine);
  const tiles = document.getElementById("machines");
  const tile = machineTile(machine);
  const shown = document.getElementById(tile.id);
  if (shown) return shown.replaceWith(tile);
  const after = [...tiles.children].find((other) => other.id > tile.id);
  tiles.insertBefore(tile, after || null);
}

function tagRow(tag) {
  const row = element("tr", tag.quality === "good" ? "good" : "bad");
  row.dataset.tag = tag.name;
  if (tag.name === state.plotTag) row.classList.add("selected");
  row.append(element("td", "", tag.name), element("td", "", tag.machine), element("td", "", tag.address),
             element("td", "number value", tag.value === null ? "–" : String(tag.value)), element("td", "", tag.unit),
             element("td", "quality", tag.quality), element("td", "number age", ageText(tag.ts)));
  row.addEventListener("click", () => choosePlot(tag.name));
  return row;
}

function showTag(tag) {
  const known = state.tags.get(tag.name);
  state.tags.set(tag.name, tag);
  const body = document.querySelector("#tags tbody");
  const shown = body.querySelector(`tr[data-tag="${CSS.escape(tag.name)}"]`);
  if (shown) shown.replaceWith(tagRow(tag)); else body.append(tagRow(tag));
  if (!known) addTagChoices(tag);
  if (tag.name === state.plotTag && tag.value !== null && tag.ts && (!known || known.ts !== tag.ts)) {
    state.history.push([tag.ts, tag.value]);
    keepPlotSpan();
    drawPlot();
  }
}

function addTagChoices(tag) {
  const plotChoice = element("option", "", tag.name);
  plotChoice.value = tag.name;
  document.getElementById("plot-tag").append(plotChoice);
  if (!state.plotTag) choosePlot(tag.name);
  if (!tag.writable) return;
  const writeChoice = element("option", "", `${tag.name} (${tag.machine} ${tag.address})`);
  writeChoice.value = tag.name;
  document.getElementById("write-tag").append(writeChoice);
}

// Drops what fell out of the plot: beyond kHistoryShown values, or older than the span.
function keepPlotSpan() {
  if (!state.plotSpan) {
    state.history.splice(0, Math.max(0, state.history.length - kHistoryShown));
    return;
  }
  const from = Date.now() - state.plotSpan * 1000;
  while (state.history.length && new Date(state.history[0][0]).getTime() < from) state.history.shift();
}

async function choosePlot(name) {
  state.plotTag = name;
  document.getElementById("plot-tag").value = name;
  document.querySelectorAll("#tags tbody tr").forEach((row) => row.classList.toggle("selected", row.dataset.tag === name));
  await loadPlot();
}

async function choosePlotSpan(seconds) {
  state.plotSpan = seconds;
  document.querySelectorAll("#plot-spans button").forEach((button) => button.classList.toggle("chosen", Number(button.dataset.span) === seconds));
  await loadPlot();
}

async function loadPlot() {
  const canvas = document.getElementById("plot");
  const name = state.plotTag, span = state.plotSpan;
  let query = `/api/history?tag=${encodeURIComponent(name)}`;
  if (span) query += `&from=${new Date(Date.now() - span * 1000).toISOString()}&format=json`;
  const response = await fetch(query);
  if (name !== state.plotTag || span !== state.plotSpan) return;  // another choice came meanwhile
  const answer = await response.json().catch(() => null);
  state.history = response.ok && Array.isArray(answer) ? answer : [];
  canvas.dataset.problem = response.ok ? "" : answer?.error ?? `status ${response.status}`;
  canvas.dataset.loaded = `${name}/${span}`;
  drawPlot();
}

function drawPlot() {
  const canvas = document.getElementById("plot");
  const context = canvas.getContext("2d");
  const { width, height } = canvas;
  context.clearRect(0, 0, width, height);
  context.font = "11px sans-serif";
  context.fillStyle = "#667085";
  if (canvas.dataset.problem) return context.fillText(`no stored values: ${canvas.dataset.problem}`, 10, 20);
  // A reading without a value (the tag could not be read) breaks the line.
  const points = state.history.map(([ts, value]) => [new Date(ts).getTime(), value === null ? null : Number(value)]);
  const values = points.map((point) => point[1]).filter((value) => value !== null);
  canvas.dataset.points = String(values.length);
  if (values.length === 0) return context.fillText("no values yet", 10, 20);
  const times = points.map((point) => point[0]);
  let low = values.reduce((a, b) => Math.min(a, b)), high = values.reduce((a, b) => Math.max(a, b));
  if (low === high) { low -= 1; high += 1; }
  const last = state.plotSpan ? Date.now() : Math.max(...times);
  const first = state.plotSpan ? last - state.plotSpan * 1000 : Math.min(...times);
  const margin = 36;
  const x = (time) => margin + ((time - first) / Math.max(last - first, 1)) * (width - margin - 8);
  const y = (value) => height - 28 - ((value - low) / (high - low)) * (height - 40);
  context.fillText(String(high), 2, 14);
  context.fillText(String(low), 2, height - 28);
  // "11:34:53" over minutes, "11:34" over an hour, "12-12 11:34" over a day.
  const timeText = (time) => {
    const iso = new Date(time).toISOString();
    if (state.plotSpan > 3600) return iso.slice(5, 16).replace("T", " ");
    return state.plotSpan > 300 ? iso.slice(11, 16) : clockText(iso);
  };
  context.fillText(timeText(first), margin, height - 16);
  context.fillText(timeText(last), width - 8 - context.measureText(timeText(last)).width, height - 16);
  context.strokeStyle = "#1f5fbf";
  context.lineWidth = 1.5;
  context.beginPath();
  let drawing = false;
  for (const [time, value] of points) {
    if (value === null) { drawing = false; continue; }
    if (drawing) context.lineTo(x(time), y(value)); else context.moveTo(x(time), y(value));
    drawing = true;
  }
  context.stroke();
  const unit = state.tags.get(state.plotTag)?.unit || "";
  context.fillText(`${state.plotTag} ${unit}, last ${values[values.length - 1]}`, margin, height - 2);
}

function showTrace(burst) {
  if (state.paused) return;
  const list = document.getElementById("trace");
  const item = element("li");
  item.append(element("span", "", clockText(burst.ts, 6) + " "), element("span", `dir-${burst.dir}`, burst.dir + " "),
              element("span", "hex", burst.hex));
  for (const frame of burst.frames) item.append(element("span", frame.includes("checksum wrong") ? "frame wrong" : "frame", frame));
  if (burst.note) item.append(element("span", "frame note", burst.note));
  const atBottom = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(item);
  while (list.children.length > kTraceShown) list.firstChild.remove();
  if (atBottom) list.scrollTop = list.scrollHeight;
}

function showSnapshot(snapshot) {
  showLine(snapshot.line);
  snapshot.machines.forEach(showMachine);
  snapshot.tags.forEach(showTag);
  showMetrics(snapshot.metrics);
  document.getElementById("trace").replaceChildren();
  snapshot.trace.forEach(showTrace);
}

function connect() {
  const badge = document.getElementById("connection");
  const events = new EventSource("/api/events");
  const on = (kind, show) => events.addEventListener(kind, (event) => show(JSON.parse(event.data)));
  on("snapshot", showSnapshot);
  on("machine", showMachine);
  on("tag", showTag);
  on("metrics", showMetrics);
  on("trace", showTrace);
  events.onopen = () => { badge.textContent = "live"; badge.className = "badge live"; };
  events.onerror = () => { badge.textContent = "reconnecting"; badge.className = "badge stale"; };
}

async function write(event) {
  event.preventDefault();
  const result = document.getElementById("write-result");
  const command = {
    id: `web-${Date.now()}`,
    tag: document.getElementById("write-tag").value,
    value: Number(document.getElementById("write-value").value),
    verify: document.getElementById("write-verify").checked,
  };
  result.className = "result";
  result.textContent = `writing ${command.value} to ${command.tag} …`;
  try {
    const response = await fetch("/api/write", {
      method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(command),
    });
    const ack = await response.json();
    result.className = `result ${ack.ok ? "ok" : "failed"}`;
    const lines = [ack.ok ? `written: ${ack.tag} = ${ack.value}` : `not written: ${ack.code}${ack.error ? " — " + ack.error : ""}`];
    if (ack.note) lines.push(ack.note);
    if ("read_back" in ack) lines.push(`read back: ${ack.read_back === null ? "no answer" : ack.read_back}`);
    if (ack.latency_ms !== undefined) lines.push(`took ${numberText(ack.latency_ms, 1)} ms`);
    result.textContent = lines.join("\n");
    result.dataset.ok = String(ack.ok);
  } catch (error) {
    result.className = "result failed";
    result.textContent = `the gateway did not answer: ${error}`;
  }
}

document.addEventListener("DOMContentLoaded", () => {
  document.getElementById("write-form").addEventListener("submit", write);
  document.getElementById("plot-tag").addEventListener("change", (event) => choosePlot(event.target.value));
  document.querySelectorAll("#plot-spans button").forEach((button) => button.addEventListener("click", () => choosePlotSpan(Number(button.dataset.span))));
  document.getElementById("trace-pause").addEventListener("click", (event) => {
    state.paused = !state.paused;
    event.target.textContent = state.paused ? "resume" : "pause";
    document.getElementById("trace-state").textContent = state.paused ? "paused" : "";
  });
  setInterval(() => state.tags.forEach((tag) => {
    const cell = document.querySelector(`#tags tr[data-tag="${CSS.escape(tag.name)}"] td.age`);
    if (cell) cell.textContent = ageText(tag.ts);
  }), 1000);
  connect();
});
