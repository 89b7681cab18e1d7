// Looks addresses up in an ipv6wry.db with an independent reader from the
// npm registry: argv[2] is the package's folder, argv[3] the file; standard
// input holds one address a line, the top 64 bits in hex. Prints for each
// "COUNTRY<TAB>AREA" as that reader finds them (it drops the spaces of the
// country).
'use strict';
const fs = require('fs');
const path = require('path');
const Reader = require(path.join(process.argv[2], 'dist', 'lib', 'ipv6.js')).default;
const reader = new Reader(path.resolve(process.argv[3]));
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const found = reader.getIpAddrLong(BigInt('0x' + line));
  out.push(found.cArea + '\t' + found.aArea);
}
process.stdout.write(out.join('\n') + '\n');
