// Looks addresses up in a .datx file with the vendor's own reader from the
// npm registry: argv[2] is the package's folder, argv[3] the file; standard
// input holds one IPv4 address a line. Prints for each the fields found,
// joined by TAB, or "-" where the reader finds nothing.
'use strict';
const fs = require('fs');
const path = require('path');
const City = require(path.join(process.argv[2], 'lib', 'city.js'));
const reader = new City(path.resolve(process.argv[3]));
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  const found = reader.findSync(line);
  out.push(found ? found.join('\t') : '-');
}
process.stdout.write(out.join('\n') + '\n');
