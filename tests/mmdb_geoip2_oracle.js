// Looks addresses up in a MaxMind DB file with MaxMind's own GeoIP2 reader
// from the npm registry: argv[2] is the package's folder, argv[3] the file;
// standard input holds one address a line. Prints for each address the
// city() answer's country.isoCode, country.names, subdivisions (isoCode and
// names) and city.names as one line of JSON, or the reader's error.
'use strict';
const fs = require('fs');
const { Reader } = require(process.argv[2]);
const reader = Reader.openBuffer(fs.readFileSync(process.argv[3]));
const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  if (line === '') continue;
  try {
    const city = reader.city(line);
    out.push(JSON.stringify({
      isoCode: city.country ? city.country.isoCode : null,
      country: city.country ? city.country.names : null,
      subdivisions: (city.subdivisions || []).map((s) => ({ isoCode: s.isoCode, names: s.names })),
      city: city.city ? city.city.names : null,
    }));
  } catch (e) {
    out.push(e.name);
  }
}
process.stdout.write(out.join('\n') + '\n');
