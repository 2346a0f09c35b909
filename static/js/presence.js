// The disconnect banner of every page. While a page is open it asks the
// service every few seconds whether the device is still attached; when it
// is gone, a banner across the top says so, the page's values are marked
// stale (body.device-gone), and the banner offers the same connection help
// as the device-missing page. When the device is back the banner offers a
// reload, or reloads by itself on a page that asked for it (one whose
// content could not be read without the device).
import { devicePresent } from './api.js';
import { el } from './dom.js';

const CHECK_MS = 5000;

function clock(date) {
  return date.toLocaleTimeString([], { hour: '2-digit', minute: '2-digit', second: '2-digit', hourCycle: 'h23' });
}

const state = { gone: false, since: null, reloadWhenBack: false, banner: null, timer: null, started: false };

function helpNode() {
  const details = el('details', 'banner-help');
  details.append(el('summary', null, 'How to reconnect'));
  const list = el('ol');
  for (const step of [
    'Check the cable (one that carries data) or, over Wi-Fi, that the device and this computer share a network.',
    'Unlock the device and accept the “Allow USB debugging?” prompt if it shows one.',
    '`adb devices` on this computer should list the device as “device”, not “unauthorized” or “offline”.',
  ]) list.append(el('li', null, step));
  details.append(list);
  return details;
}

function banner() {
  if (state.banner) return state.banner;
  const node = el('div', 'device-banner');
  node.id = 'device-banner';
  node.setAttribute('role', 'status');
  node.hidden = true;
  const column = document.querySelector('.column') ?? document.body;
  column.prepend(node);
  state.banner = node;
  return node;
}

function showGone() {
  const node = banner();
  node.className = 'device-banner is-gone';
  const text = el('p', 'banner-text');
  text.append(el('strong', null, 'The device is disconnected.'),
    ` Values on this page were read before ${clock(state.since)} and may be out of date.`);
  const waiting = el('p', 'banner-wait', state.reloadWhenBack
    ? 'This page reloads by itself when the device is back.'
    : 'Checking every few seconds; you can reload once it is back.');
  node.replaceChildren(text, waiting, helpNode());
  node.hidden = false;
  document.body.classList.add('device-gone');
}

function showBack() {
  document.body.classList.remove('device-gone');
  if (state.reloadWhenBack) {
    location.reload();
    return;
  }
  const node = banner();
  node.className = 'device-banner is-back';
  const reload = el('button', 'btn btn-small', 'Reload the page');
  reload.type = 'button';
  reload.addEventListener('click', () => location.reload());
  const text = el('p', 'banner-text');
  text.append(el('strong', null, 'The device is back.'), ' Reload to read its values again.');
  node.replaceChildren(text, reload);
  node.hidden = false;
}

async function check() {
  state.timer = null;
  if (document.hidden) return; // picked up again when the tab is shown
  // null when the service itself is away: then nothing is said about the device.
  const connected = await devicePresent();
  if (connected === false && !state.gone) {
    state.gone = true;
    state.since = new Date();
    showGone();
  } else if (connected === true && state.gone) {
    state.gone = false;
    showBack();
  }
  document.body.dataset.presenceChecks = String(Number(document.body.dataset.presenceChecks ?? 0) + 1);
  schedule();
}

function schedule() {
  if (state.timer || document.hidden) return;
  const ms = Number(document.body.dataset.presenceMs) || CHECK_MS;
  state.timer = setTimeout(check, ms);
}

/** Starts watching (once per page). */
export function watchPresence() {
  if (state.started) return;
  state.started = true;
  document.addEventListener('visibilitychange', () => {
    if (!document.hidden && !state.timer) check();
  });
  schedule();
}

/**
 * A page whose content needs the device calls this when a request failed
 * because the device is gone: the banner shows at once and the page
 * reloads when the device is back.
 */
export function deviceGone() {
  state.reloadWhenBack = true;
  if (!state.gone) {
    state.gone = true;
    state.since = new Date();
  }
  showGone();
  watchPresence();
}

/** Whether the banner currently says the device is gone. */
export const isDeviceGone = () => state.gone;
