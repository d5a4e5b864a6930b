'use strict';
// GestureBridge's CPU time per 1,000 scroll events against a bare xcb client that selects the same
// events on the same window and only reads them, both in the same run under sway's XWayland.
// Finger scrolls are reported (each reaches a JavaScript callback); wheel steps are read and
// dropped. Interleaved rounds, medians, ratio ours / peer. Invoked by ./run; see there.
//   node bench.js BUILD_DIR
const path = require('node:path');
const { spawn } = require('node:child_process');
const { startSway, waitFor } = require('../../tests/js/x11-servers');

const build = process.argv[2];
const events = 1000;
const rounds = 5;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function lines(child) {
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  return () => text;
}

async function main() {
  const sway = await startSway();
  try {
    process.env.DISPLAY = sway.display;
    const gestures = require(path.join(build, 'addons', 'GestureBridge.node'));
    const windows = require(path.join(build, 'addons', 'GestureBridgeX11Windows.node'));
    const handle = windows.createWindow({});
    await waitFor(() => windows.state(handle)?.viewable, 'sway to map the window');
    let reported = 0;
    const id = gestures.observe(handle, () => (reported += 1));

    const pointer = spawn(path.join(build, 'tests', 'gesture-virtual-pointer'), [], {
      env: { ...process.env, ...sway.wayland },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    const pointerOutput = lines(pointer);
    await waitFor(() => pointerOutput().includes('ready'), 'the virtual pointer');
    const place = windows.state(handle);
    pointer.stdin.write(`move ${place.x + place.width / 2} ${place.y + place.height / 2} ${sway.output.width} ${sway.output.height}\n`);
    await waitFor(() => pointerOutput().includes('ok'), 'the pointer to move');
    // From here on the pointer answers nothing: reading its answers would cost this process
    // wake-ups that are not the addon's.
    pointer.stdin.write('quiet\n');
    await waitFor(() => (pointerOutput().match(/ok/g) ?? []).length === 2, 'the pointer to go quiet');
    pointer.stdout.removeAllListeners('data');
    pointer.stdout.resume();

    const batches = {
      finger: Array.from({ length: events }, (_, i) => `finger 0 ${i % 2 ? 2.75 : -2.5}`).join('\n') + '\n',
      wheel: Array.from({ length: events }, (_, i) => `wheel 0 ${i % 2 ? 1 : -1}`).join('\n') + '\n',
    };
    const results = { finger: [], wheel: [] };
    for (let round = 0; round < rounds; round++) {
      for (const kind of ['finger', 'wheel']) {
        const peer = spawn(path.join(build, 'bench', 'gestures', 'gesture-bare-client'), [String(handle.readUInt32LE()), String(events)], {
          stdio: ['ignore', 'pipe', 'inherit'],
        });
        const peerExited = new Promise((resolve) => peer.once('exit', resolve));
        const peerOutput = lines(peer);
        await waitFor(() => peerOutput().includes('ready'), 'the bare client');
        const reportedBefore = reported;
        const before = process.cpuUsage();
        pointer.stdin.write(batches[kind]);
        await waitFor(() => /cpu_us (\d+)/.test(peerOutput()), 'the bare client to read the events', 60000);
        // Ours is done once every finger event reached JavaScript, or, for the wheel, once another
        // observe has read everything the server sent before its reply.
        if (kind === 'finger') {
          await waitFor(() => reported - reportedBefore >= events, 'every finger event to be reported', 60000);
        } else {
          gestures.unobserve(gestures.observe(handle, () => {}));
        }
        const used = process.cpuUsage(before);
        results[kind].push({ ours: used.user + used.system, peer: Number(/cpu_us (\d+)/.exec(peerOutput())[1]) });
        await peerExited;
        // Let the quiet time end the gesture before the next round.
        await new Promise((resolve) => setTimeout(resolve, 300));
      }
    }
    gestures.unobserve(id);
    pointer.stdin.end();
    console.log(`GestureBridge vs a bare xcb client, CPU time per ${events} scroll events (median of ${rounds} rounds)`);
    for (const kind of ['finger', 'wheel']) {
      const ours = median(results[kind].map((r) => r.ours));
      const peer = median(results[kind].map((r) => r.peer));
      const label = kind === 'finger' ? 'finger scrolls (reported)' : 'wheel steps (not reported)';
      console.log(`  ${label.padEnd(28)} ours ${(ours / 1000).toFixed(2)} ms  peer ${(peer / 1000).toFixed(2)} ms  ratio ${(ours / peer).toFixed(2)}x`);
    }
  } finally {
    await sway.stop();
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
