// The network page: the socket listing as a table with the peers on the
// address list marked, the port filter, the interfaces, and blocking an
// address in the device firewall after a confirmation. Device text only
// ever enters the page through textContent.
import { isFailureText } from './parse.js';
import { parseInterfaces, parseSocketListing } from './netparse.js';
import { byId, el } from './dom.js';

// The socket lines that the service found talking to a listed address,
// and the address each one matched.
const malicious = new Map();
for (const item of document.querySelectorAll('#malicious-rows .malicious-row')) {
  malicious.set(item.textContent, item.dataset.remoteIp);
}

function markCapture(node) {
  const text = node.textContent;
  if (isFailureText(text)) node.classList.add('is-failure');
  else if (text.trim() === '') {
    node.classList.add('is-empty');
    node.textContent = 'no output';
  }
  return text;
}

const socketsText = markCapture(byId('connections-raw'));
const interfacesText = markCapture(byId('interfaces-raw'));
markCapture(byId('routes-raw'));

function socketTable(lines, caption) {
  const wrap = byId('sockets-table');
  wrap.replaceChildren();
  const rows = parseSocketListing(lines.join('\n'));
  if (rows.length === 0) {
    wrap.append(el('p', 'note', isFailureText(lines.join('\n'))
      ? 'The device did not list its sockets; see the raw output below.'
      : 'No sockets.'));
    return;
  }
  const region = el('div', 'table-wrap');
  region.tabIndex = 0;
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', caption);
  const table = el('table', 'data-table socket-table');
  table.append(el('caption', 'visually-hidden', caption));
  const head = el('tr');
  for (const label of ['Protocol', 'State', 'Local address', 'Peer address', '']) {
    const th = el('th', null, label);
    th.scope = 'col';
    if (!label) th.append(el('span', 'visually-hidden', 'Action'));
    head.append(th);
  }
  table.createTHead().append(head);
  const body = table.createTBody();
  for (const row of rows) {
    const tr = el('tr');
    tr.append(el('td', null, row.protocol), el('td', null, row.state), el('td', 'mono', row.local));
    const peer = el('td', 'mono', row.peer);
    const action = el('td');
    const listed = malicious.get(row.raw);
    if (listed !== undefined) {
      tr.classList.add('is-malicious');
      peer.append(' ', el('span', 'badge badge-bad', 'Listed as malicious'));
      const button = el('button', 'btn btn-small', 'Block…');
      button.type = 'button';
      button.setAttribute('aria-label', `Block ${listed}`);
      button.addEventListener('click', () => askToBlock(listed, ''));
      action.append(button);
    }
    tr.append(peer, action);
    body.append(tr);
  }
  region.append(table);
  wrap.append(region);
}

const allLines = socketsText.split(/\r\n|\r|\n/);
socketTable(allLines, 'Sockets of the device');

// Malicious summary badge: red when something was found.
const badge = byId('malicious-badge');
if (badge) badge.classList.add(Number(byId('malicious-summary').dataset.count) > 0 ? 'badge-bad' : 'badge-good');

// ---- Port filter ----
const portNote = byId('port-note');
const portClear = byId('port-clear');
byId('port-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const port = byId('port-input').value;
  portNote.classList.remove('note-failure');
  try {
    const answer = await fetch('/network/network_connections_port', {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ port }),
    });
    const body = await answer.json();
    if (!answer.ok) throw new Error(body.error ?? `status ${answer.status}`);
    socketTable(body.connections, `Sockets on port ${port}`);
    portNote.textContent = `${body.connections.length} line(s) of the listing mention port ${port}.`;
    portClear.hidden = false;
  } catch (err) {
    portNote.classList.add('note-failure');
    portNote.textContent = `Could not filter: ${err.message}`;
  }
});
portClear.addEventListener('click', () => {
  socketTable(allLines, 'Sockets of the device');
  portNote.textContent = '';
  portClear.hidden = true;
  byId('port-input').value = '';
});

// ---- Interfaces ----
const interfaces = parseInterfaces(interfacesText);
if (interfaces.length > 0) {
  const table = el('table', 'data-table');
  table.append(el('caption', 'visually-hidden', 'Network interfaces'));
  const head = el('tr');
  for (const label of ['Interface', 'State', 'Addresses']) {
    const th = el('th', null, label);
    th.scope = 'col';
    head.append(th);
  }
  table.createTHead().append(head);
  const body = table.createTBody();
  for (const item of interfaces) {
    const addresses = el('td', 'mono');
    for (const a of item.addresses) addresses.append(el('div', null, a));
    const tr = el('tr');
    tr.append(el('td', null, item.name), el('td', null, item.state), addresses);
    body.append(tr);
  }
  byId('interfaces-table').append(table);
}

// ---- Blocking ----
const dialog = byId('block-dialog');
const outcome = byId('block-outcome');
let pending = null;

function askToBlock(ip, port) {
  pending = { ip, port };
  byId('block-ip').value = ip;
  byId('block-port').value = port;
  byId('block-dialog-text').textContent = port
    ? `Drop packets from ${ip}, and TCP packets from it to port ${port}, in the device firewall?`
    : `Drop every packet from ${ip} in the device firewall?`;
  dialog.returnValue = '';
  dialog.showModal();
}

byId('block-form').addEventListener('submit', (event) => {
  event.preventDefault();
  askToBlock(byId('block-ip').value.trim(), byId('block-port').value.trim());
});

function showOutcome(ok, message, output) {
  outcome.replaceChildren();
  outcome.className = `outcome ${ok ? 'is-good' : 'is-failure'}`;
  outcome.append(el('span', null, message));
  if (output && output.trim()) outcome.append(el('pre', 'raw', output));
  outcome.scrollIntoView({ block: 'nearest' });
}

dialog.addEventListener('close', async () => {
  if (dialog.returnValue !== 'block' || !pending) return;
  const { ip, port } = pending;
  pending = null;
  const request = { ip };
  if (port) request.port = port;
  showOutcome(true, `Blocking ${ip}…`);
  try {
    const answer = await fetch('/network/block_connection', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(request),
    });
    const body = await answer.json();
    if (body.success) showOutcome(true, body.message, '');
    else showOutcome(false, `Not blocked: ${body.error ?? `status ${answer.status}`}`, body.command_output ?? '');
  } catch (err) {
    showOutcome(false, `Not blocked: ${err.message}`);
  }
});
