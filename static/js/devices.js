// The fleet page: keeps every card up to date from /devices/list (state,
// model, Android version, battery, storage use), adds cards for devices
// that appear and drops those that are gone. Text only enters the page
// through textContent.
import { call } from './api.js';
import { byId, el } from './dom.js';

const REFRESH_MS = 5000;

const HINTS = {
  unauthorized: 'Unlock the phone and accept the "Allow USB debugging?" prompt on its screen; the card turns ready by itself.',
  offline: 'adb has lost contact with this device: reconnect its cable (or run "adb reconnect offline" on its host) and unlock it.',
};

function shown(value, suffix = '') {
  return value === null || value === undefined ? '–' : `${value}${suffix}`;
}

function fact(list, label, field, text) {
  const row = el('div', 'kv-row');
  const dd = el('dd', null, text);
  if (field) dd.dataset.field = field;
  row.append(el('dt', null, label), dd);
  list.append(row);
}

// The card's form chooses the device and opens the dashboard, or, when the
// page stands in for another one, that page.
function card(device, next) {
  const item = el('li', 'card device-card');
  item.dataset.id = device.id;
  item.dataset.state = device.state;
  const ready = device.state === 'device';
  item.append(el('h2', 'device-name', device.model ? `${device.model} (${device.serial})` : device.serial));
  const state = el('p', 'device-state');
  state.append(el('span', `badge ${ready ? 'badge-good' : 'badge-warn'}`, device.state));
  item.append(state);
  if (HINTS[device.state]) item.append(el('p', 'device-hint', HINTS[device.state]));
  const facts = el('dl', 'kv device-facts');
  fact(facts, 'Model', 'model', shown(device.model));
  fact(facts, 'Android', 'android_version', shown(device.android_version));
  fact(facts, 'Battery', 'battery_level', shown(device.battery_level, ' %'));
  fact(facts, 'Storage used', 'storage_used_percent', shown(device.storage_used_percent, ' %'));
  fact(facts, 'Serial', null, device.serial);
  fact(facts, 'adb server', null, device.server);
  item.append(facts);
  const form = el('form', 'actions device-open');
  form.method = 'post';
  form.action = '/devices/choose';
  form.append(Object.assign(el('input'), { type: 'hidden', name: 'device', value: device.id }),
    Object.assign(el('input'), { type: 'hidden', name: 'next', value: next }),
    Object.assign(el('button', 'btn btn-primary', next === '/' ? 'Open dashboard' : 'Use this device'), { type: 'submit' }));
  item.append(form);
  return item;
}

function showServers(servers) {
  const box = byId('server-errors');
  if (!box) return;
  box.replaceChildren();
  for (const s of servers) {
    if (s.error === null) continue;
    const line = el('p', 'server-error');
    line.setAttribute('role', 'alert');
    line.append(el('strong', null, `adb server ${s.server}`), document.createTextNode(`: ${s.error}`));
    box.append(line);
  }
}

async function refresh(list, next, live) {
  const answer = await call('/devices/list');
  if (!answer.ok || !answer.body) {
    live.textContent = answer.problem || 'The device list could not be read.';
    return;
  }
  showServers(answer.body.servers);
  list.replaceChildren(...answer.body.devices.map((d) => card(d, next)));
  const empty = byId('devices-empty');
  if (empty) empty.hidden = answer.body.devices.length > 0;
  live.textContent = `Updated ${new Date().toLocaleTimeString()}`;
}

function init() {
  const list = byId('device-cards');
  const live = byId('devices-live');
  if (!list || !live) return;
  const form = list.querySelector('input[name="next"]');
  const next = form ? form.value : (location.pathname === '/devices' ? '/' : location.pathname);
  const tick = async () => {
    await refresh(list, next, live);
    setTimeout(tick, REFRESH_MS);
  };
  tick();
}

init();
