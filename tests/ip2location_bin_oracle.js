// Looks addresses up in an IP2Location BIN file with the vendor's own reader
// from the npm registry: argv[2] is the package's folder, argv[3] the file,
// argv[4] the names of the result's fields to print, joined by ",";
// standard input holds one address a line. Prints for each address those
// fields joined by TAB, numbers (the coordinates) with six decimals; where
// the reader finds no row, every field is its message.
'use strict';
const fs = require('fs');
const path = require('path');
const { IP2Location } = require(path.join(process.argv[2], 'src', 'ip2location.js'));
const db = new IP2Location();
db.open(path.resolve(process.argv[3]));
const keys = process.argv[4].split(',');
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const found = db.getAll(line);
  out.push(keys.map((key) => {
    const value = found[key];
    return typeof value === 'number' ? value.toFixed(6) : String(value);
  }).join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
