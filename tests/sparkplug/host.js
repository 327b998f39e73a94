// An independent Sparkplug B host application for the gateway's tests, on
// the Eclipse Tahu payload codec and the MQTT.js client it brings.
//
//   node host.js PORT GROUP NODE [HOST_ID]
//
// Writes one JSON line per event on standard output:
//   {"ready": true}                                subscribed
//   {"topic", "type", "device", "qos", "payload"}   a message, decoded (64-bit numbers as numbers),
//                                                   with the QoS it was published at
//   {"topic", "state"}                              a STATE message
//   {"violation": "..."}                            a message that breaks the session rules
// Takes one JSON line per command on standard input:
//   {"state": true|false}                            publishes its STATE (with HOST_ID), retained
//   {"dcmd": DEVICE, "metrics": [...]}               a DCMD, metrics as the codec takes them
//   {"ncmd": [...]}                                  an NCMD
//   {"raw": TOPIC, "hex": "..."}                     bytes as they are
"use strict";

const mqtt = require("mqtt");
const Long = require("long");
const readline = require("readline");
const codec = require("sparkplug-payload").get("spBv1.0");

const [port, group, node, hostId] = process.argv.slice(2);
const client = mqtt.connect(`mqtt://127.0.0.1:${port}`, { clientId: "sparkplug-test-host", clean: true });

function say(object) {
  process.stdout.write(JSON.stringify(object) + "\n");
}

function plain(value) {
  if (Long.isLong(value)) return value.toNumber();
  if (value instanceof Uint8Array) return Buffer.from(value).toString("hex");
  if (Array.isArray(value)) return value.map(plain);
  if (value !== null && typeof value === "object") {
    return Object.fromEntries(Object.entries(value).map(([key, inner]) => [key, plain(inner)]));
  }
  return value;
}

// The session as a host application keeps it, to check each message against.
const session = { born: false, bdSeq: null, seq: null, aliases: new Map(), devices: new Set() };

function violation(text) {
  say({ violation: text });
}

function checkSeq(type, payload) {
  if (payload.seq === undefined) return violation(`${type} without seq`);
  const expected = (session.seq + 1) % 256;
  if (payload.seq !== expected) violation(`${type} seq ${payload.seq}, expected ${expected}`);
  session.seq = payload.seq;
}

function checkBirthMetrics(type, metrics, owner) {
  for (const metric of metrics) {
    if (metric.name === undefined || metric.type === undefined) violation(`${type} metric without name or type`);
    if (metric.alias === undefined) continue;
    const known = session.aliases.get(metric.alias);
    if (known && known.name !== metric.name) violation(`${type} alias ${metric.alias} already names ${known.name}`);
    session.aliases.set(metric.alias, { name: metric.name, type: metric.type, owner });
  }
}

function checkData(type, metrics, owner) {
  for (const metric of metrics) {
    const known = session.aliases.get(metric.alias);
    if (!known) violation(`${type} alias ${metric.alias} not in a birth`);
    else if (known.owner !== owner) violation(`${type} alias ${metric.alias} belongs to ${known.owner}`);
    else if (metric.type !== undefined && metric.type !== known.type) {
      violation(`${type} ${known.name} as ${metric.type}, born ${known.type}`);
    }
  }
}

// Each metric of a birth or data message carries the time its value was
// taken, no later than its message's.
function checkTimestamps(type, payload) {
  for (const metric of payload.metrics || []) {
    const named = metric.name !== undefined ? metric.name : `alias ${metric.alias}`;
    if (metric.timestamp === undefined) violation(`${type} ${named} without a timestamp`);
    else if (metric.timestamp > payload.timestamp) violation(`${type} ${named} stamped after its message`);
  }
}

function check(type, device, payload) {
  const metrics = payload.metrics || [];
  if (["NBIRTH", "DBIRTH", "NDATA", "DDATA"].includes(type)) checkTimestamps(type, payload);
  if (type === "NBIRTH") {
    const bdSeq = metrics.find((metric) => metric.name === "bdSeq");
    if (payload.seq !== 0) violation(`NBIRTH seq ${payload.seq}`);
    if (!bdSeq || bdSeq.type !== "UInt64") violation("NBIRTH without a UInt64 bdSeq");
    if (!metrics.some((metric) => metric.name === "Node Control/Rebirth" && metric.type === "Boolean")) {
      violation("NBIRTH without Node Control/Rebirth");
    }
    Object.assign(session, { born: true, bdSeq: bdSeq && bdSeq.value, seq: 0, aliases: new Map(), devices: new Set() });
    checkBirthMetrics(type, metrics.filter((metric) => metric.name !== "bdSeq"), "node");
    return;
  }
  if (type === "NDEATH") {
    const bdSeq = metrics.find((metric) => metric.name === "bdSeq");
    if (!bdSeq) violation("NDEATH without bdSeq");
    else if (session.born && bdSeq.value !== session.bdSeq) {
      violation(`NDEATH bdSeq ${bdSeq.value}, the session's ${session.bdSeq}`);
    }
    session.born = false;
    return;
  }
  if (!session.born) return violation(`${type} while the node is not born`);
  checkSeq(type, payload);
  if (type === "DBIRTH") {
    checkBirthMetrics(type, metrics, device);
    session.devices.add(device);
  } else if (type === "DDEATH") {
    if (!session.devices.delete(device)) violation(`DDEATH of ${device}, not born`);
  } else if (type === "DDATA") {
    if (!session.devices.has(device)) violation(`DDATA of ${device}, not born`);
    checkData(type, metrics, device);
  } else if (type === "NDATA") {
    checkData(type, metrics, "node");
  }
}

client.on("message", (topic, bytes, packet) => {
  const levels = topic.split("/");
  if (levels[1] === "STATE") return say({ topic, state: JSON.parse(bytes.toString()) });
  const [, , type, , device] = levels;
  if (type === "NCMD" || type === "DCMD") return;
  let payload;
  try {
    payload = plain(codec.decodePayload(bytes));
  } catch (error) {
    return violation(`${topic}: not a payload: ${error.message}`);
  }
  say({ topic, type, device: device || null, qos: packet.qos, payload });
  check(type, device, payload);
});

function commandTopic(type, device) {
  return `spBv1.0/${group}/${type}/${node}` + (device ? `/${device}` : "");
}

function perform(command) {
  if (command.state !== undefined) {
    const state = JSON.stringify({ online: command.state, timestamp: Date.now() });
    return client.publish(`spBv1.0/STATE/${hostId}`, state, { qos: 1, retain: true });
  }
  if (command.dcmd !== undefined) {
    const payload = codec.encodePayload({ timestamp: Date.now(), metrics: command.metrics });
    return client.publish(commandTopic("DCMD", command.dcmd), Buffer.from(payload), { qos: 1 });
  }
  if (command.ncmd !== undefined) {
    const payload = codec.encodePayload({ timestamp: Date.now(), metrics: command.ncmd });
    return client.publish(commandTopic("NCMD"), Buffer.from(payload), { qos: 1 });
  }
  if (command.raw !== undefined) return client.publish(command.raw, Buffer.from(command.hex, "hex"), { qos: 1 });
  violation(`unknown test command ${JSON.stringify(command)}`);
}

client.on("connect", () => {
  client.subscribe("spBv1.0/#", { qos: 1 }, (error) => {
    if (error) throw error;
    say({ ready: true });
    readline.createInterface({ input: process.stdin }).on("line", (line) => perform(JSON.parse(line)));
  });
});
client.on("error", (error) => {
  process.stderr.write(`sparkplug host: ${error.message}\n`);
  process.exit(1);
});
process.stdin.on("end", () => client.end(false, () => process.exit(0)));
