/** An application started from its module (java -m): it does not read java.instrument. */
module modapp {
}
