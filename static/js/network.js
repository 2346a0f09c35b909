// The network page: the socket listing as a table with the peers on the
// address list marked, the port filter, the interfaces, and blocking an
// address in the device firewall after a confirmation. Device text only
// ever enters the page through textContent.
import { call, confirmAction, problemNode } from './api.js';
import { isFailureText } from './parse.js';
import { parseInterfaces, parsePort, parseSocketListing, portOf } from './netparse.js';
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
    const cell = (className, text, label) => {
      const td = el('td', className, text);
      td.dataset.label = label;
      return td;
    };
    tr.append(cell('col-proto', row.protocol, 'Protocol'), cell('col-state', row.state, 'State'), cell('mono address', row.local, 'Local'));
    const peer = cell('mono address', row.peer, 'Peer');
    const action = el('td', 'col-action');
    const listed = malicious.get(row.raw);
    if (listed !== undefined) {
      tr.classList.add('is-malicious');
      peer.append(' ', el('span', 'badge badge-bad', 'Listed as malicious'));
      // The visible words first in the name, the address after them.
      const button = el('button', 'btn btn-small', 'Block…');
      button.type = 'button';
      button.append(el('span', 'visually-hidden', ` ${listed}`));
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
// The route matches the port as text anywhere in a line ("80" finds
// ":8022" too), so the page asks it and keeps the lines whose local or
// peer port is exactly the one asked for.
const portNote = byId('port-note');
const portClear = byId('port-clear');
byId('port-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const text = byId('port-input').value.trim();
  const port = parsePort(text);
  portNote.classList.remove('note-failure');
  if (port == null) {
    portNote.classList.add('note-failure');
    portNote.textContent = `“${text}” is not a port: give a number from 1 to 65535.`;
    return;
  }
  const answer = await call('/network/network_connections_port', { method: 'POST', fields: { port: String(port) } });
  if (!answer.ok) {
    portNote.classList.add('note-failure');
    portNote.replaceChildren(problemNode('Could not filter', answer.problem));
    return;
  }
  const exact = answer.body.connections.filter((line) => {
    const [row] = parseSocketListing(line);
    return row && (portOf(row.local) === port || portOf(row.peer) === port);
  });
  socketTable(exact, `Sockets on port ${port}`);
  portNote.textContent = `${exact.length} ${exact.length === 1 ? 'socket uses' : 'sockets use'} port ${port}.`;
  portClear.hidden = false;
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
  const region = el('div', 'table-wrap');
  region.tabIndex = 0;
  region.setAttribute('role', 'region');
  region.setAttribute('aria-label', 'Network interfaces');
  const table = el('table', 'data-table interface-table');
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
    const addresses = el('td', 'mono address');
    for (const a of item.addresses) addresses.append(el('div', null, a));
    const tr = el('tr');
    tr.append(el('td', null, item.name), el('td', null, item.state), addresses);
    body.append(tr);
  }
  region.append(table);
  byId('interfaces-table').append(region);
}

// ---- Blocking ----
const outcome = byId('block-outcome');

async function askToBlock(ip, port) {
  byId('block-ip').value = ip;
  byId('block-port').value = port;
  const question = port
    ? `Drop packets from ${ip}, and TCP packets from it to port ${port}, in the device firewall?`
    : `Drop every packet from ${ip} in the device firewall?`;
  if (!(await confirmAction(question, 'Block', { title: 'Block this address?' }))) return;
  const request = { ip };
  if (port) request.port = port;
  showOutcome(true, `Blocking ${ip}…`);
  const answer = await call('/network/block_connection', { method: 'POST', json: request });
  if (answer.body?.success) showOutcome(true, answer.body.message, '');
  else showOutcome(false, `Not blocked: ${answer.body?.error ?? answer.problem}`, answer.body?.command_output ?? '');
}

byId('block-form').addEventListener('submit', (event) => {
  event.preventDefault();
  askToBlock(byId('block-ip').value.trim(), byId('block-port').value.trim());
});

function showOutcome(ok, message, output) {
  outcome.replaceChildren();
  outcome.className = `outcome ${ok ? 'is-good' : 'is-failure'}`;
  outcome.append(el('span', null, message));
  if (output && output.trim()) {
    const details = el('details', 'raw-details');
    details.open = true;
    details.append(el('summary', null, 'What the device said'), el('pre', 'raw', output));
    outcome.append(details);
  }
  outcome.scrollIntoView({ block: 'nearest' });
}
