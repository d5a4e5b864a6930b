'use strict';
// The desktop application's side of the demo: run with the application folder's own node, so the
// publisher finds the application's Info.plist beside the executable.
//   demo-app.js publish FILE   stores the snapshot text and asks the widget host to reload
//   demo-app.js status         prints how many calendar widgets are placed
const fs = require('node:fs');
const path = require('node:path');
const publisher = require(path.join(__dirname, '..', 'addons', 'publisher'));

async function main() {
  const [command, file] = process.argv.slice(2);
  if (command === 'publish') {
    const text = fs.readFileSync(file, 'utf8');
    publisher.publish(text);
    console.log(`publish(): stored ${Buffer.byteLength(text)} bytes from ${file}`);
  } else if (command === 'status') {
    console.log(`status(): ${await publisher.status()} calendar widget(s) placed`);
  } else {
    throw new Error('usage: demo-app.js publish FILE | status');
  }
}

main().catch((error) => {
  console.error(`demo: ${error.message}`);
  process.exit(1);
});
