// The storm's timeline: one lane element per process (data-pid, data-role), its life, marks and the
// hand-offs drawn on one canvas for the lanes in view only, so that ten thousand lanes stay light.
(function () {
  "use strict";
  const data = JSON.parse(document.getElementById("storm-data").textContent);
  const S = data.strings, L = data.line, lanes = data.lanes, kinds = data.kinds;
  lanes.forEach((lane) => {  // a lane's lines are consecutive in the columns
    lane.lines = new Int32Array(lane.kinds.length);
    for (let k = 0; k < lane.lines.length; k++) lane.lines[k] = lane.first + k;
  });
  const roleOf = {};
  data.roles.forEach((r) => { roleOf[r.key] = r; });

  const ROW = 12, PAD = 3, MAX_ROWS = 4;
  const lanesEl = document.getElementById("lanes");
  const scroller = document.getElementById("scroller");
  const tracks = document.getElementById("tracks");
  const ruler = document.getElementById("ruler");
  const stage = document.getElementById("stage");
  const tip = document.getElementById("tip");
  const details = document.getElementById("details");
  const ctx = tracks.getContext("2d");
  const rctx = ruler.getContext("2d");
  const labelWidth = parseFloat(getComputedStyle(document.documentElement).getPropertyValue("--label")) || 230;

  // Per lane: rows (one per thread, the main one first), height and fault count.
  const rows = lanes.map((lane) => Math.min(Math.max(lane.tids.length, 1), MAX_ROWS));
  const heights = rows.map((r) => PAD * 2 + ROW * r);
  const faultsOf = new Int32Array(lanes.length);
  for (let i = 0; i < data.faults.length; i += 3) faultsOf[data.faults[i]]++;
  const flowsOf = lanes.map(() => []);
  const flowAtLine = new Map();  // line -> flow number, both ends
  for (let f = 0; f < data.flows.length / 6; f++) {
    const w = data.flows[6 * f], r = data.flows[6 * f + 2];
    flowsOf[w].push(f);
    if (r !== w) flowsOf[r].push(f);
    flowAtLine.set(data.flows[6 * f + 1], f);
    flowAtLine.set(data.flows[6 * f + 3], f);
  }

  // ---- lanes as elements ----
  const esc = (s) => String(s).replace(/[&<>"]/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;" }[c]));
  const parts = new Array(lanes.length);
  // One element per lane, its role's colour from a rule per role: the fewer elements, the sooner
  // ten thousand lanes are made.
  const roleLabel = {};
  data.roles.forEach((r) => { roleLabel[r.key] = esc(r.label); });
  for (let i = 0; i < lanes.length; i++) {
    const lane = lanes[i];
    const bad = faultsOf[i] ? ` <span class="bad" title="faults">&#9888;${faultsOf[i]}</span>` : "";
    parts[i] = `<div class="lane r${rows[i]}" id="lane-${i}" data-pid="${lane.pid}" data-role="${lane.role}">` +
      `<b>${lane.pid}</b>${roleLabel[lane.role]}${bad}</div>`;
  }
  const roleStyle = document.createElement("style");
  roleStyle.textContent = data.roles.map((r) => `.lane[data-role="${r.key}"] { border-left-color: ${r.color}; }`).join("\n");
  document.head.appendChild(roleStyle);
  lanesEl.innerHTML = parts.join("");
  lanesEl.dataset.lanes = String(lanes.length);
  if (!lanes.length) document.getElementById("empty").hidden = false;

  // ---- layout: the lanes not folded, top to bottom ----
  const folded = new Set();
  let order = [], tops = new Float64Array(0), total = 0;
  const laneY = new Float64Array(lanes.length);  // top of each lane, NaN when folded
  function layout() {
    order = [];
    let y = 0;
    for (let i = 0; i < lanes.length; i++) {
      if (folded.has(lanes[i].role)) { laneY[i] = NaN; continue; }
      laneY[i] = y;
      order.push(i);
      y += heights[i];
    }
    tops = new Float64Array(order.length);
    order.forEach((lane, k) => { tops[k] = laneY[lane]; });
    total = y;
  }
  function firstVisible(y) {  // index into order of the lane at or after y
    let lo = 0, hi = order.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (tops[mid] + heights[order[mid]] <= y) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  // ---- time: the view is [v0, v1] in ms from the first line ----
  const span = Math.max(data.span, 1);
  const margin = span * 0.01 + 1;
  let v0 = -margin, v1 = span + margin;
  let width = 1, height = 1, dpr = window.devicePixelRatio || 1;
  const xOf = (t) => ((t - v0) / (v1 - v0)) * width;
  const tOf = (x) => v0 + (x / width) * (v1 - v0);

  function resize() {
    dpr = window.devicePixelRatio || 1;
    width = Math.max(stage.clientWidth - labelWidth - (scroller.offsetWidth - scroller.clientWidth), 10);
    height = Math.max(scroller.clientHeight, 10);
    for (const [canvas, w, h] of [[tracks, width, height], [ruler, width, 26]]) {
      canvas.style.width = w + "px";
      canvas.style.height = h + "px";
      canvas.width = Math.round(w * dpr);
      canvas.height = Math.round(h * dpr);
    }
  }

  function rowOf(lane, tid) {
    const r = lanes[lane].tids.indexOf(tid);
    return Math.min(r < 0 ? 0 : r, MAX_ROWS - 1);
  }
  function firstLineAt(lane, t) {  // index into the lane's lines of the first at or after t
    const ls = lanes[lane].lines;
    let lo = 0, hi = ls.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (L.t[ls[mid]] < t) lo = mid + 1; else hi = mid;
    }
    return lo;
  }

  function shape(kind, x, y, color) {
    ctx.fillStyle = color;
    ctx.strokeStyle = color;
    switch (kinds[kind].shape) {
      case "tick": ctx.fillRect(x - 0.75, y - 5, 1.5, 10); break;
      case "dot": ctx.beginPath(); ctx.arc(x, y, 3, 0, 6.2832); ctx.fill(); break;
      case "square": ctx.fillRect(x - 2.5, y - 2.5, 5, 5); break;
      case "diamond": ctx.beginPath(); ctx.moveTo(x, y - 4.5); ctx.lineTo(x + 4.5, y); ctx.lineTo(x, y + 4.5);
        ctx.lineTo(x - 4.5, y); ctx.fill(); break;
      case "triangle": ctx.beginPath(); ctx.moveTo(x, y - 4.5); ctx.lineTo(x + 4.5, y + 3.5);
        ctx.lineTo(x - 4.5, y + 3.5); ctx.fill(); break;
      default: ctx.lineWidth = 2; ctx.beginPath(); ctx.moveTo(x - 4, y - 4); ctx.lineTo(x + 4, y + 4);
        ctx.moveTo(x + 4, y - 4); ctx.lineTo(x - 4, y + 4); ctx.stroke(); ctx.lineWidth = 1;
    }
  }

  const spanCache = new Map();
  function rowSpans(i) {  // first and last time of each row of lane i
    let spans = spanCache.get(i);
    if (spans) return spans;
    spans = new Array(2 * rows[i]).fill(Infinity);
    for (let r = 0; r < rows[i]; r++) spans[2 * r + 1] = -Infinity;
    for (const li of lanes[i].lines) {
      const r = rowOf(i, L.tid[li]);
      if (L.t[li] < spans[2 * r]) spans[2 * r] = L.t[li];
      if (L.t[li] > spans[2 * r + 1]) spans[2 * r + 1] = L.t[li];
    }
    spanCache.set(i, spans);
    return spans;
  }

  let selectedLane = -1, selectedLine = -1, hoverFlow = -1;
  const rowY = (lane, row) => laneY[lane] + PAD + ROW * row + ROW / 2 - scroller.scrollTop;

  function drawLane(i, top) {
    const lane = lanes[i], role = roleOf[lane.role], ls = lane.lines;
    if (i === selectedLane) { ctx.fillStyle = "#eff6ff"; ctx.fillRect(0, top, width, heights[i]); }
    // Life: one bar per thread, from its first line to its last; an end not in the log is left open.
    const spans = rowSpans(i);
    for (let r = 0; r < rows[i]; r++) {
      const first = spans[2 * r], last = spans[2 * r + 1];
      if (first === Infinity) continue;
      const y = top + PAD + ROW * r, x0 = xOf(first), x1 = Math.max(xOf(last), x0 + 2);
      ctx.globalAlpha = r === 0 ? 0.28 : 0.16;
      ctx.fillStyle = role.color;
      ctx.fillRect(x0, y + 1, x1 - x0, ROW - 2);
      ctx.globalAlpha = 1;
      if (r === 0 && !lane.ended) {  // no END line: its end is not known
        ctx.fillStyle = role.color;
        for (let k = 0; k < 3; k++) ctx.fillRect(x1 + 3 + 4 * k, y + ROW / 2 - 1, 2, 2);
      }
      if (r === 0 && !lane.started) {
        ctx.fillStyle = role.color;
        for (let k = 0; k < 3; k++) ctx.fillRect(x0 - 5 - 4 * k, y + ROW / 2 - 1, 2, 2);
      }
    }
    // Marks in view; of several on one pixel of one row only the first of each kind is drawn.
    const lastX = new Map();
    const from = firstLineAt(i, tOf(-6));
    const until = tOf(width + 6);
    for (let k = from; k < ls.length; k++) {
      const li = ls[k], t = L.t[li];
      if (t > until) break;
      const r = rowOf(i, L.tid[li]), kind = lane.kinds[k];
      const x = Math.round(xOf(t)), key = r * 1000 + kind;
      if (lastX.get(key) === x && li !== selectedLine) continue;
      lastX.set(key, x);
      shape(kind, x, top + PAD + ROW * r + ROW / 2, kinds[kind].color);
      if (li === selectedLine) {
        ctx.strokeStyle = "#111827"; ctx.lineWidth = 1.5;
        ctx.strokeRect(x - 6, top + PAD + ROW * r, 12, ROW); ctx.lineWidth = 1;
      }
    }
  }

  // A hand-off whose other end is out of view is a short stub towards it, unless it is the one
  // hovered: a master's thousands of hand-offs would otherwise hide its lane behind a curtain.
  const STUB = 14;
  function drawFlow(f, strong) {
    const F = data.flows, w = F[6 * f], wl = F[6 * f + 1], r = F[6 * f + 2], rl = F[6 * f + 3];
    if (isNaN(laneY[w]) || isNaN(laneY[r])) return;
    const x0 = xOf(L.t[wl]), y0 = rowY(w, rowOf(w, L.tid[wl]));
    const x1 = xOf(L.t[rl]), y1 = rowY(r, rowOf(r, L.tid[rl]));
    if ((x0 < 0 && x1 < 0) || (x0 > width && x1 > width)) return;
    const in0 = y0 >= 0 && y0 <= height, in1 = y1 >= 0 && y1 <= height;
    if (!strong && !(in0 && in1)) {
      const [x, y, toward] = in0 ? [x0, y0, y1] : [x1, y1, y0];
      ctx.strokeStyle = "rgba(37, 99, 235, 0.45)";
      ctx.beginPath();
      ctx.moveTo(x, y);
      ctx.lineTo(x, y + (toward > y ? STUB : -STUB));
      ctx.stroke();
      return;
    }
    ctx.strokeStyle = strong ? "#111827" : "rgba(37, 99, 235, 0.45)";
    ctx.lineWidth = strong ? 2 : 1;
    ctx.beginPath();
    ctx.moveTo(x0, y0);
    const bend = Math.min(Math.abs(y1 - y0) / 2, 40);
    ctx.bezierCurveTo(x0 + bend, y0, x1 - bend, y1, x1, y1);
    ctx.stroke();
    ctx.lineWidth = 1;
  }

  function draw() {
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, width, height);
    const top = scroller.scrollTop;
    const seen = new Set();
    const drawn = [];
    for (let k = firstVisible(top); k < order.length && tops[k] < top + height; k++) {
      const i = order[k];
      drawLane(i, tops[k] - top);
      drawn.push(i);
    }
    for (const i of drawn) {
      for (const f of flowsOf[i]) {
        if (seen.has(f)) continue;
        seen.add(f);
        drawFlow(f, f === hoverFlow);
      }
    }
    drawRuler();
  }

  function niceStep(ms) {
    const p = Math.pow(10, Math.floor(Math.log10(ms)));
    for (const m of [1, 2, 5, 10]) if (m * p >= ms) return m * p;
    return 10 * p;
  }
  const clock = (ms) => new Date(data.t0 + ms).toISOString().slice(11, 23);
  const relative = (ms, step) => (Math.abs(ms) >= 1000 || step >= 1000 ? (ms / 1000).toFixed(step >= 1000 ? 0 : 3 - Math.min(3, Math.floor(Math.log10(step)))) + " s" : ms.toFixed(step < 1 ? 1 : 0) + " ms");

  function drawRuler() {
    rctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    rctx.clearRect(0, 0, width, 26);
    rctx.fillStyle = "#f9fafb";
    rctx.fillRect(0, 0, width, 26);
    rctx.fillStyle = "#374151";
    rctx.strokeStyle = "#9ca3af";
    rctx.font = "11px system-ui, sans-serif";
    const step = niceStep(((v1 - v0) / width) * 90);
    for (let t = Math.ceil(v0 / step) * step; t <= v1; t += step) {
      const x = Math.round(xOf(t)) + 0.5;
      rctx.beginPath(); rctx.moveTo(x, 16); rctx.lineTo(x, 26); rctx.stroke();
      rctx.fillText("+" + relative(t, step), x + 3, 24);
    }
    rctx.fillStyle = "#6b7280";
    rctx.fillText(clock(Math.max(v0, 0)) + " UTC", 4, 11);
  }

  let pending = false;
  function redraw() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; draw(); });
  }

  // ---- finding what is under the mouse ----
  function laneAt(clientY) {
    const y = clientY - scroller.getBoundingClientRect().top + scroller.scrollTop;
    const k = firstVisible(y);
    if (k >= order.length || tops[k] > y) return null;
    const i = order[k];
    return { lane: i, row: Math.min(Math.max(Math.floor((y - tops[k] - PAD) / ROW), 0), rows[i] - 1) };
  }
  function markAt(lane, row, x) {
    const ls = lanes[lane].lines;
    let best = -1, bestD = 7;
    for (let k = firstLineAt(lane, tOf(x - 7)); k < ls.length; k++) {
      const li = ls[k], d = Math.abs(xOf(L.t[li]) - x);
      if (L.t[li] > tOf(x + 7)) break;
      if (rowOf(lane, L.tid[li]) === row && d < bestD) { best = k; bestD = d; }
    }
    return best;
  }
  const lineText = (li) => `${new Date(data.t0 + L.t[li]).toISOString()} pid=${lanes[laneOfLine(li)].pid} tid=${L.tid[li]} ${S[L.m[li]]} ${S[L.f[li]]} ${S[L.x[li]]}`;
  const laneByLine = new Int32Array(L.t.length);
  lanes.forEach((lane, i) => lane.lines.forEach((li) => { laneByLine[li] = i; }));
  const laneOfLine = (li) => laneByLine[li];

  function flowText(f, fromLine) {
    const F = data.flows, w = F[6 * f], wl = F[6 * f + 1], r = F[6 * f + 2], rl = F[6 * f + 3];
    const id = S[F[6 * f + 4]], how = S[F[6 * f + 5]];
    const dt = L.t[rl] - L.t[wl];
    const which = fromLine === wl ? `read by pid ${lanes[r].pid} at ${clock(L.t[rl])} (${dt >= 0 ? "+" : ""}${dt} ms)`
      : `written by pid ${lanes[w].pid} at ${clock(L.t[wl])} (${dt} ms before)`;
    const by = { id: "its id in both lines", events: "the events file's order", time: "the order of the times" }[how] || how;
    return `\n${which}${id ? ", event " + id : ""}; matched by ${by}`;
  }

  function showTip(ev, text) {
    tip.textContent = text;
    tip.hidden = false;
    const x = Math.min(ev.clientX + 14, window.innerWidth - tip.offsetWidth - 4);
    const y = ev.clientY + 16 + tip.offsetHeight > window.innerHeight ? ev.clientY - tip.offsetHeight - 8 : ev.clientY + 16;
    tip.style.left = x + "px";
    tip.style.top = y + "px";
  }

  function hover(ev) {
    const box = tracks.getBoundingClientRect();
    const x = ev.clientX - box.left;
    const at = laneAt(ev.clientY);
    let flow = -1;
    if (!at || x < 0) {
      tip.hidden = true;
    } else {
      const lane = lanes[at.lane], k = markAt(at.lane, at.row, x);
      if (k >= 0) {
        const li = lane.lines[k];
        flow = flowAtLine.has(li) ? flowAtLine.get(li) : -1;
        showTip(ev, `${kinds[lane.kinds[k]].label}\n${lineText(li)}${flow >= 0 ? flowText(flow, li) : ""}`);
      } else {
        const first = L.t[lane.lines[0]], last = L.t[lane.lines[lane.lines.length - 1]];
        showTip(ev, `pid ${lane.pid}: ${roleOf[lane.role].label}\n${clock(first)} to ${clock(last)} (${last - first} ms` +
          `${lane.ended ? "" : ", its end not in the log"}), ${lane.lines.length} lines, threads ${lane.tids.join(", ")}` +
          `${lane.us != null ? "\nhand-off " + (lane.us / 1000).toFixed(1) + " ms" : ""}${faultsOf[at.lane] ? "\nfaults: " + faultsOf[at.lane] : ""}`);
      }
    }
    if (flow !== hoverFlow) { hoverFlow = flow; redraw(); }
  }

  // ---- the selected process's lines ----
  const DETAIL_ROWS = 3000;
  function select(lane, line) {
    const before = document.querySelector(".lane.selected");
    if (before) before.classList.remove("selected");
    selectedLane = lane;
    selectedLine = line;
    if (lane < 0) { redraw(); return; }
    document.getElementById("lane-" + lane).classList.add("selected");
    const l = lanes[lane], ls = l.lines;
    let at = line >= 0 ? ls.indexOf(line) : 0;
    const from = Math.max(0, Math.min(at - DETAIL_ROWS / 2, ls.length - DETAIL_ROWS)), to = Math.min(ls.length, from + DETAIL_ROWS);
    const body = [];
    for (let k = from; k < to; k++) {
      const li = ls[k];
      body.push(`<tr data-line="${li}"${li === line ? ' class="hit"' : ""}><td>${clock(L.t[li])}</td><td>${L.tid[li]}</td>` +
        `<td>${esc(kinds[l.kinds[k]].label)}</td><td>${esc(S[L.m[li]])}</td><td>${esc(S[L.f[li]])}</td>` +
        `<td class="text">${esc(S[L.x[li]])}</td></tr>`);
    }
    const shown = ls.length > DETAIL_ROWS ? ` (lines ${from + 1} to ${to} of ${ls.length})` : "";
    details.innerHTML = `<h2>pid ${l.pid}: ${esc(roleOf[l.role].label)} <span class="dim">${ls.length} lines${shown}</span></h2>` +
      `<table><tbody>${body.join("")}</tbody></table>`;
    const hit = details.querySelector("tr.hit");
    if (hit) hit.scrollIntoView({ block: "center" });
    redraw();
  }

  function goToLane(lane, line) {
    const role = lanes[lane].role;
    if (folded.has(role)) toggleFold(role);
    const y = laneY[lane] - scroller.clientHeight / 2 + heights[lane] / 2;
    scroller.scrollTop = Math.max(0, y);
    if (line >= 0 && (L.t[line] < v0 || L.t[line] > v1)) {
      const half = (v1 - v0) / 2;
      v0 = L.t[line] - half; v1 = L.t[line] + half;
    }
    select(lane, line);
  }

  // ---- folding lanes of one role ----
  const foldButtons = {};
  function toggleFold(role) {
    if (folded.has(role)) folded.delete(role); else folded.add(role);
    lanesEl.classList.toggle("fold-" + role, folded.has(role));
    foldButtons[role].classList.toggle("folded", folded.has(role));
    layout();
    redraw();
  }
  const counts = {};
  lanes.forEach((l) => { counts[l.role] = (counts[l.role] || 0) + 1; });
  const folds = document.getElementById("folds");
  data.roles.forEach((r) => {
    if (!counts[r.key]) return;
    const b = document.createElement("button");
    b.dataset.role = r.key;
    b.title = "fold or unfold the lanes of this role";
    b.innerHTML = `<i style="display:inline-block;width:8px;height:8px;border-radius:2px;background:${r.color}"></i> ${esc(r.label)} (${counts[r.key]})`;
    b.addEventListener("click", () => toggleFold(r.key));
    foldButtons[r.key] = b;
    folds.appendChild(b);
  });
  const present = new Set();
  lanes.forEach((l) => l.kinds.forEach((k) => present.add(k)));
  document.getElementById("legend").innerHTML = kinds.map((k, i) => present.has(i)
    ? `<span><i style="background:${k.color}"></i>${esc(k.label)}</span>` : "").join("");

  // ---- zoom and pan ----
  function zoom(factor, atX) {
    const t = tOf(atX == null ? width / 2 : atX);
    const w = Math.max((v1 - v0) * factor, 0.5);
    v0 = t - (t - v0) * (w / (v1 - v0));
    v1 = v0 + w;
    redraw();
  }
  function pan(dx) {
    const dt = (dx / width) * (v1 - v0);
    v0 += dt; v1 += dt;
    redraw();
  }
  function fit() { v0 = -margin; v1 = span + margin; redraw(); }
  // A window given in the address, e.g. timeline.html#view=0,120 (ms from the first line).
  const asked = /view=(-?[\d.]+),(-?[\d.]+)/.exec(location.hash);
  if (asked && Number(asked[2]) > Number(asked[1])) { v0 = Number(asked[1]); v1 = Number(asked[2]); }
  document.getElementById("zoom-in").addEventListener("click", () => zoom(0.5));
  document.getElementById("zoom-out").addEventListener("click", () => zoom(2));
  document.getElementById("zoom-fit").addEventListener("click", fit);
  scroller.addEventListener("wheel", (ev) => {
    const x = ev.clientX - tracks.getBoundingClientRect().left;
    if (ev.ctrlKey || ev.metaKey) { ev.preventDefault(); zoom(Math.exp(ev.deltaY * 0.002), x); }
    else if (ev.shiftKey || Math.abs(ev.deltaX) > Math.abs(ev.deltaY)) { ev.preventDefault(); pan(ev.deltaX || ev.deltaY); }
  }, { passive: false });
  window.addEventListener("keydown", (ev) => {
    if (ev.target.tagName === "INPUT") return;
    const k = ev.key.toLowerCase();
    if (k === "w") zoom(0.8); else if (k === "s") zoom(1.25);
    else if (k === "a") pan(-width / 8); else if (k === "d") pan(width / 8);
    else if (k === "0") fit();
  });
  let drag = null;
  scroller.addEventListener("mousedown", (ev) => {
    if (ev.clientX > tracks.getBoundingClientRect().left) drag = { x: ev.clientX, moved: false };
  });
  window.addEventListener("mousemove", (ev) => {
    if (drag) {
      const dx = ev.clientX - drag.x;
      if (Math.abs(dx) > 2) { drag.moved = true; drag.x = ev.clientX; pan(-dx); }
      return;
    }
    if (ev.target === scroller || scroller.contains(ev.target)) hover(ev); else if (!tip.hidden) tip.hidden = true;
  });
  window.addEventListener("mouseup", () => { setTimeout(() => { drag = null; }, 0); });
  scroller.addEventListener("mouseleave", () => { tip.hidden = true; });
  scroller.addEventListener("click", (ev) => {
    if (drag && drag.moved) return;
    const at = laneAt(ev.clientY);
    if (!at) return;
    const x = ev.clientX - tracks.getBoundingClientRect().left;
    const k = x >= 0 ? markAt(at.lane, at.row, x) : -1;
    select(at.lane, k >= 0 ? lanes[at.lane].lines[k] : -1);
  });
  scroller.addEventListener("scroll", redraw);
  // The stage changes size with the window and with the list of a selected process's lines.
  new ResizeObserver(() => { resize(); redraw(); }).observe(stage);
  details.addEventListener("click", (ev) => {
    const tr = ev.target.closest("tr[data-line]");
    if (tr) goToLane(selectedLane, Number(tr.dataset.line));
  });
  // A large group of faults lists its links once opened (its faults are in the data).
  document.querySelectorAll("details.fault ul[data-label]").forEach((ul) => {
    ul.parentElement.addEventListener("toggle", () => {
      if (ul.childElementCount) return;
      const label = Number(ul.dataset.label), items = [];
      for (let i = 0; i < data.faults.length; i += 3) {
        if (data.faults[i + 2] !== label) continue;
        const lane = data.faults[i], line = data.faults[i + 1];
        const t = line >= 0 ? L.t[line] : L.t[lanes[lane].lines[lanes[lane].lines.length - 1]];
        items.push(`<li><a href="#lane-${lane}" data-lane="${lane}" data-line="${line}">${clock(t)}Z pid ${lanes[lane].pid}</a></li>`);
      }
      ul.innerHTML = items.join("");
    });
  });
  document.querySelector("header").addEventListener("click", (ev) => {
    const a = ev.target.closest("a[data-lane]");
    if (!a) return;
    ev.preventDefault();
    goToLane(Number(a.dataset.lane), Number(a.dataset.line ?? -1));
  });
  document.getElementById("find-pid").addEventListener("keydown", (ev) => {
    if (ev.key !== "Enter") return;
    const pid = Number(ev.target.value.trim());
    const lane = lanes.findIndex((l) => l.pid === pid);
    ev.target.style.outline = lane < 0 ? "2px solid #dc2626" : "";
    if (lane >= 0) goToLane(lane, -1);
  });

  layout();
  // A process asked for in the address, e.g. timeline.html#view=0,120&pid=4242: its lane selected.
  const askedPid = /pid=(\d+)/.exec(location.hash);
  const askedLane = askedPid ? lanes.findIndex((l) => l.pid === Number(askedPid[1])) : -1;
  if (askedLane >= 0) select(askedLane, -1);
  resize();
  if (askedLane >= 0) scroller.scrollTop = Math.max(0, laneY[askedLane] - scroller.clientHeight / 2);
  draw();  // at once, not on a frame: a headless browser's dump of the page then holds what is drawn
  document.documentElement.dataset.drawnMs = String(Math.round(performance.now()));
})();
