// Looks addresses up in an .ipdb file with the vendor's own reader from the
// npm registry: argv[2] is the package's folder, argv[3] the file, argv[4]
// the language; standard input holds one address a line. Prints for each
// the fields found, joined by TAB, or "-" where the reader finds nothing.
'use strict';
const fs = require('fs');
const path = require('path');
const Reader = require(path.join(process.argv[2], 'lib', 'reader.js'));
const reader = new Reader(path.resolve(process.argv[3]));
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const found = reader.find(line, process.argv[4]);
  out.push(found.length === 0 ? '-' : found.join('\t'));
}
process.stdout.write(out.join('\n') + '\n');
