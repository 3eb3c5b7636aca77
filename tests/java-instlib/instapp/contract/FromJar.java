package instapp.contract;

/** A class found only in instlib.jar. */
public class FromJar {
}
