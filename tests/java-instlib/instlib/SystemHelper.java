package instlib;

/** A class found only in instlib.jar. */
public class SystemHelper {
}
